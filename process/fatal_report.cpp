#include "process/fatal_report.h"

#include "console/channels.h"
#include "console/decimal.h"
#include "console/drain_progress.h"
#include "console/system_io.h"
#include "console/write.h"
#include "process/start_values.h"

namespace process {

constinit TBackTraceStrFunc BackTraceHook = nullptr;

namespace {

// TerminalFrameLimit's count for any other channel, a file or a pipe: at most 257 lines.
constexpr unsigned NonTerminalFrameLimit = 256;

auto Bits(const void* address) { return reinterpret_cast<std::uintptr_t>(address); }

console::ShortString HookLine(CodeAddress address) {
  return BackTraceHook != nullptr ? BackTraceHook(address) : DefaultBackTraceLine(address);
}

// Exactly 16 upper-case hexadecimal digits, most significant first.
console::LengthPrefixed<16> HexAddress(CodeAddress address) {
  constexpr char Digits[] = "0123456789ABCDEF";
  console::LengthPrefixed<16> text;
  text.Length = 16;
  std::uintptr_t bits = Bits(address);
  for (int i = 15; i >= 0; --i, bits >>= 4) text.Chars[i] = Digits[bits & 15];
  return text;
}

// Before the report channel sends a report's bytes, the calculator's text goes out (signal
// safety, "Text before reports", docs/signal-safety.md). A report normally waits in the buffer
// until the exit flushes, which send standard output first; only a report that outgrows the
// buffer would send part of itself sooner, and a file or pipe that both streams share would then
// hold report bytes ahead of the text and the text inside a report line. On a terminal each line
// leaves as it ends, the buffer never fills, and the report keeps its place ahead of the text.
void SendTextAhead() {
  // A failure already pending silences the report's own writes too; it stays.
  if (console::IoErrorCode != 0) return;
  console::FlushChannel(console::ConsoleOut);
  // A text that cannot be sent (or a channel not open) is not the report's failure: as in the
  // exit flushes, the report goes on.
  console::IoErrorCode = 0;
}

// Writes ComposeReport's text on the channel, leaving out the `skip` bytes that it says.
class ReportWriter {
 public:
  ReportWriter(console::TextRec& channel, std::int64_t skip) : channel_(channel), skip_(skip) {}

  console::TextRec& Channel() { return channel_; }

  // Out of line: inlined into each of a report's texts it cost about 480 bytes, which took the
  // installed program past its size budget.
  [[gnu::noinline]] void Text(console::TextRef text) {
    if (skip_ >= text.Length) {
      skip_ -= text.Length;
      return;
    }
    const auto from = static_cast<std::uint8_t>(skip_);
    skip_ = 0;
    const console::TextRef rest(text.Chars + from, static_cast<std::uint8_t>(text.Length - from));
    SendTextBeforeADrain(rest.Length);
    console::WriteString(0, channel_, rest);
  }

  // A line end already given may still be waiting for the flush that follows it.
  void LineEnd() {
    if (skip_ == 0) {
      SendTextBeforeADrain(channel_.LineEnding.Length);
      console::WriteLineEnd(channel_);
      return;
    }
    Text(channel_.LineEnding);
    console::EndWrite(channel_);
  }

 private:
  // The store of `count` more bytes drains the channel when they do not fit in the room left.
  // Out of line, as Text is, for the size budget.
  [[gnu::noinline]] void SendTextBeforeADrain(std::int64_t count) const {
    if (count > channel_.BufferCapacity - channel_.BufferIndex) SendTextAhead();
  }

  console::TextRec& channel_;
  std::int64_t skip_;
};

// Its own frame is the floor of the walk, so it is never inlined.
[[gnu::noinline]] void Walk(ReportWriter& writer, const Frame* frame) {
  const bool terminal = console::IsTerminal(writer.Channel().Descriptor);
  std::uintptr_t previous = Bits(__builtin_frame_address(0));
  unsigned count = 0;
  // Only words inside the stack are read: each frame above the one before, all below the
  // ceiling. A nil frame fails the first test.
  while (previous < Bits(frame) && Bits(frame) < StackCeiling) {
    previous = Bits(frame);
    const CodeAddress address = frame->ReturnAddress;
    frame = frame->Link;
    if (address == nullptr) break;
    writer.Text(HookLine(address));
    writer.LineEnd();
    if (frame == nullptr) break;
    ++count;
    if ((terminal && count > TerminalFrameLimit) || count > NonTerminalFrameLimit) break;
  }
}

}  // namespace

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

void ComposeReport(const ReportRecord& report, console::TextRec& channel, std::int64_t skip) {
  ReportWriter writer(channel, skip);
  writer.Text(console::Literal("Runtime error "));
  writer.Text(console::UnsignedToDecimal(report.Number));
  writer.Text(console::Literal(" at $"));
  writer.Text(HexAddress(report.Address));
  writer.LineEnd();
  writer.Text(HookLine(report.Address));
  writer.LineEnd();
  Walk(writer, report.WalkFrom);
  writer.LineEnd();
}

void WalkBackTrace(console::TextRec& channel, const Frame* frame) {
  ReportWriter writer(channel, 0);
  Walk(writer, frame);
}

}  // namespace process
