#include "process/fatal_report.h"

#include "console/channels.h"
#include "console/system_io.h"
#include "console/write.h"
#include "process/start_values.h"

namespace process {

constinit TBackTraceStrFunc BackTraceHook = DefaultBackTraceLine;
constinit std::uint16_t TerminalFrameLimit = 8;

namespace {

// Past this many lines a walk into a file or pipe stops even when the chain goes on.
constexpr unsigned OtherFrameLimit = 256;

auto Bits(const void* address) { return reinterpret_cast<std::uintptr_t>(address); }

}  // namespace

console::LengthPrefixed<16> HexAddress(CodeAddress address) {
  constexpr char Digits[] = "0123456789ABCDEF";
  console::LengthPrefixed<16> text;
  text.Length = 16;
  std::uintptr_t bits = Bits(address);
  for (int i = 15; i >= 0; --i, bits >>= 4) text.Chars[i] = Digits[bits & 15];
  return text;
}

console::ShortString DefaultBackTraceLine(CodeAddress Addr) {
  console::ShortString line;
  line.Length = 19;
  line.Chars[0] = ' ';
  line.Chars[1] = ' ';
  line.Chars[2] = '$';
  const auto hex = HexAddress(Addr);
  __builtin_memcpy(line.Chars + 3, hex.Chars, 16);
  return line;
}

void WriteFatalReport() {
  if (FatalErrorAddress == nullptr) return;
  console::TextRec& channel = console::DiagnosticErr;
  console::WriteString(0, channel, console::Literal("Runtime error "));
  console::WriteUnsigned(0, channel, FatalErrorNumber);
  console::WriteString(0, channel, console::Literal(" at $"));
  console::WriteString(0, channel, HexAddress(FatalErrorAddress));
  console::WriteLineEnd(channel);
  console::WriteString(0, channel, BackTraceHook(FatalErrorAddress));
  console::WriteLineEnd(channel);
  WalkBackTrace(channel, FatalErrorFrame);
  console::WriteLineEnd(channel);
}

// Its own frame is the floor of the walk, so it is never inlined.
[[gnu::noinline]] void WalkBackTrace(console::TextRec& channel, const Frame* frame) {
  const bool terminal = console::IsTerminal(channel.Descriptor);
  std::uintptr_t previous = Bits(__builtin_frame_address(0));
  unsigned count = 0;
  // Only words inside the stack are read: each frame above the one before, all below the
  // ceiling. A nil frame fails the first test.
  while (previous < Bits(frame) && Bits(frame) < StackCeiling) {
    previous = Bits(frame);
    const CodeAddress address = frame->ReturnAddress;
    frame = frame->Link;
    if (address == nullptr) break;
    console::WriteString(0, channel, BackTraceHook(address));
    console::WriteLineEnd(channel);
    if (frame == nullptr) break;
    ++count;
    if ((terminal && count > TerminalFrameLimit) || count > OtherFrameLimit) break;
  }
}

}  // namespace process
