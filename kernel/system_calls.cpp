/*
 * Gives the error number, set by the header's inline calls, its single definition.
 */
#include "kernel/system_calls.h"

namespace kernel {

constinit std::int32_t LastSystemError = 0;

}  // namespace kernel
