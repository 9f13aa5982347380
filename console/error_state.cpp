/*
 * Defines the pending I/O error status, zero before any code runs.
 */
#include "console/error_state.h"

namespace console {

constinit std::uint16_t IoErrorCode = 0;

}  // namespace console
