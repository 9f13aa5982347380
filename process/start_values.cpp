/*
 * Splits the kernel's initial stack block into process-wide values by pointer arithmetic, copying
 * nothing.
 */
#include "process/start_values.h"

namespace process {

constinit std::int64_t ArgumentCount = 0;
constinit char** ArgumentVector = nullptr;
constinit char** EnvironmentVector = nullptr;
constinit std::uintptr_t StackCeiling = 0;

extern "C" void RecordStartValues(std::uintptr_t* initialStack) {
  ArgumentCount = static_cast<std::int64_t>(initialStack[0]);
  ArgumentVector = reinterpret_cast<char**>(initialStack + 1);
  // Skips the null entry too: with 2 arguments, the environment starts at initialStack + 4.
  EnvironmentVector = ArgumentVector + ArgumentCount + 1;
  StackCeiling = reinterpret_cast<std::uintptr_t>(ArgumentVector) & ~std::uintptr_t{15};
}

}  // namespace process
