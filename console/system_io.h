// Descriptor I/O on top of the system calls, with the retry rules and error mapping that the
// channels rely on. Failures land in IoErrorCode, never in a return value the caller must test.
#pragma once

#include <cstdint>

namespace console {

// Each returns the number of bytes moved, 0 after a failure.
std::int32_t SysRead(std::int32_t descriptor, void* address, std::int32_t count);
// Also adds the bytes moved to `sent`, in the same step that a fault signal cannot split.
std::int32_t SysWrite(std::int32_t descriptor, const void* address, std::int32_t count,
                      std::int64_t& sent);
// Under DescriptorRelease alone, the end of the close slot's chain (TextRec::CloseSlot).
void SysClose(std::int32_t descriptor);
// A descriptor that is no terminal leaves the reason in LastSystemError.
bool IsTerminal(std::int32_t descriptor);

}  // namespace console
