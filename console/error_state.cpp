#include "console/error_state.h"

namespace console {

constinit std::int32_t LastSystemError = 0;
constinit std::uint16_t IoErrorCode = 0;

}  // namespace console
