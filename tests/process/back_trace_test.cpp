// The back-trace walk over frame chains built on the test's own stack: above the walker's frame,
// so that it takes them for the program's frames, and below a ceiling that the test sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/channels.h"
#include "console/text_rec.h"
#include "console/write.h"
#include "process/fatal_error.h"
#include "process/fatal_report.h"
#include "process/start_values.h"
#include "tests/process/process_test_support.h"
#include "tests/support/channels.h"
#include "tests/support/descriptors.h"
#include "tests/support/rows.h"

namespace process_test {
namespace {

using test_kit::PseudoTerminal;
using test_kit::RowName;
using test_kit::Short;

using Lines = std::vector<std::string>;

// A rising chain of fake frames. Keep it a local variable of the test: the walk only accepts
// frames above its own, and the test's frame is above every routine the test calls.
template <unsigned Size>
struct FrameChain {
  // `length` frames, each linked to the next one up, the last one to nil; the ceiling just above
  // the whole array.
  explicit FrameChain(unsigned length) {
    for (unsigned i = 0; i < Size; ++i) {
      Frames[i].Link = i + 1 < length ? &Frames[i + 1] : nullptr;
      Frames[i].ReturnAddress = CodeOf(i);
    }
    process::StackCeiling = reinterpret_cast<std::uintptr_t>(Frames + Size);
  }

  // A recognisable return address per frame; the walk never reads through it.
  static process::CodeAddress CodeOf(unsigned index) {
    return reinterpret_cast<process::CodeAddress>(std::uintptr_t{0xC0DE0000} + index);
  }

  // The lines that a walk over the frames with these indices writes.
  static Lines LinesOf(const std::vector<unsigned>& indices) {
    Lines lines;
    for (unsigned index : indices) lines.push_back("  $" + Hex(CodeOf(index)));
    return lines;
  }

  process::Frame Frames[Size];
};

Lines SplitLines(const std::string& text) {
  Lines lines;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line has no line end";
  return lines;
}

enum class Sink { Pipe, Terminal };

// Walks from `first` into a channel of our own on `descriptor`. Both routines lie below the
// test's frame, so the test's frames lie above the walker's.
[[gnu::noinline]] void WalkOnto(int descriptor, const process::Frame* first) {
  console::TextRec channel{};
  console::OpenStandardChannel(channel, console::ModeOutput, descriptor);
  process::WalkBackTrace(channel, first);
  console::FlushChannel(channel);
  EXPECT_EQ(console::IoErrorCode, 0);
}

// The lines that arrived.
[[gnu::noinline]] Lines WalkInto(Sink sink, const process::Frame* first) {
  if (sink == Sink::Pipe) {
    test_kit::Pipe pipe;
    WalkOnto(pipe.WriteEnd(), first);
    return SplitLines(pipe.Drain());
  }
  PseudoTerminal terminal;
  WalkOnto(terminal.Device(), first);
  return SplitLines(terminal.Drain());
}

// --- Where a walk stops ---

constexpr unsigned ShapeSize = 8;
using ShapeChain = FrameChain<ShapeSize>;

struct ShapeRow : test_kit::Row {
  // Bends the regular chain of ShapeSize frames and returns the frame the walk starts from.
  process::Frame* (*Bend)(ShapeChain& chain);
  std::vector<unsigned> Walked;
};

// Outside the stack, below every frame.
process::Frame StaticFrames[2];

const ShapeRow ShapeRows[] = {
    {"WholeChainToTheNilLink",
     [](ShapeChain& c) { return &c.Frames[0]; },
     {0, 1, 2, 3, 4, 5, 6, 7}},
    {"NilStart", [](ShapeChain&) -> process::Frame* { return nullptr; }, {}},
    {"StartsHigherUp", [](ShapeChain& c) { return &c.Frames[5]; }, {5, 6, 7}},
    {"LinkToItself",
     [](ShapeChain& c) {
       c.Frames[2].Link = &c.Frames[2];
       return &c.Frames[0];
     },
     {0, 1, 2}},
    {"LinkDownward",
     [](ShapeChain& c) {
       c.Frames[2].Link = &c.Frames[0];
       return &c.Frames[0];
     },
     {0, 1, 2}},
    {"LinkOneByteDown",
     [](ShapeChain& c) {
       c.Frames[2].Link =
           reinterpret_cast<const process::Frame*>(reinterpret_cast<const char*>(&c.Frames[2]) - 1);
       return &c.Frames[0];
     },
     {0, 1, 2}},
    {"LinkSkippingUpward",
     [](ShapeChain& c) {
       c.Frames[1].Link = &c.Frames[4];
       return &c.Frames[0];
     },
     {0, 1, 4, 5, 6, 7}},
    // The frame whose return address is nil gives no line, and nothing above it is walked.
    {"NilReturnAddress",
     [](ShapeChain& c) {
       c.Frames[2].ReturnAddress = nullptr;
       return &c.Frames[0];
     },
     {0, 1}},
    {"NilLinkEarly",
     [](ShapeChain& c) {
       c.Frames[3].Link = nullptr;
       return &c.Frames[0];
     },
     {0, 1, 2, 3}},
    {"FrameAtTheCeiling",
     [](ShapeChain& c) {
       process::StackCeiling = reinterpret_cast<std::uintptr_t>(&c.Frames[3]);
       return &c.Frames[0];
     },
     {0, 1, 2}},
    {"FrameJustBelowTheCeiling",
     [](ShapeChain& c) {
       process::StackCeiling = reinterpret_cast<std::uintptr_t>(&c.Frames[3]) + 1;
       return &c.Frames[0];
     },
     {0, 1, 2, 3}},
    {"CeilingBelowTheFirstFrame",
     [](ShapeChain& c) {
       process::StackCeiling = reinterpret_cast<std::uintptr_t>(&c.Frames[0]);
       return &c.Frames[0];
     },
     {}},
    // A ceiling never recorded lets no frame be walked.
    {"NoCeiling",
     [](ShapeChain& c) {
       process::StackCeiling = 0;
       return &c.Frames[0];
     },
     {}},
    {"StartsOutsideTheStack",
     [](ShapeChain&) -> process::Frame* {
       StaticFrames[0] = {&StaticFrames[1], ShapeChain::CodeOf(0)};
       StaticFrames[1] = {nullptr, ShapeChain::CodeOf(1)};
       return &StaticFrames[0];
     },
     {}},
    {"ChainLeavesTheStack",
     [](ShapeChain& c) {
       c.Frames[1].Link = &StaticFrames[0];
       StaticFrames[0] = {nullptr, ShapeChain::CodeOf(7)};
       return &c.Frames[0];
     },
     {0, 1}},
};

class WalkBackTraceShape : public ProcessTestWithParam<ShapeRow> {};

TEST_P(WalkBackTraceShape, StopsWhereTheChainStopsRising) {
  const ShapeRow& row = GetParam();
  ShapeChain chain(ShapeSize);
  const process::Frame* first = row.Bend(chain);
  EXPECT_EQ(WalkInto(Sink::Pipe, first), ShapeChain::LinesOf(row.Walked));
}

INSTANTIATE_TEST_SUITE_P(Process, WalkBackTraceShape, ::testing::ValuesIn(ShapeRows), RowName{});

// --- How many lines a walk may write ---

struct LimitRow : test_kit::Row {
  Sink Channel;
  unsigned ChainLength;
  unsigned Lines;
};

class WalkBackTraceLimit : public ProcessTestWithParam<LimitRow> {};

TEST_P(WalkBackTraceLimit, StopsAfterTheLimitOfItsChannel) {
  const LimitRow& row = GetParam();
  if (row.Channel == Sink::Terminal) TEST_KIT_SKIP_WITHOUT_TERMINAL();
  FrameChain<300> chain(row.ChainLength);
  std::vector<unsigned> expected(row.Lines);
  for (unsigned i = 0; i < row.Lines; ++i) expected[i] = i;
  EXPECT_EQ(WalkInto(row.Channel, &chain.Frames[0]), FrameChain<300>::LinesOf(expected));
}

INSTANTIATE_TEST_SUITE_P(Process, WalkBackTraceLimit,
                         ::testing::Values(LimitRow{"TerminalWithinTheLimit", Sink::Terminal, 9, 9},
                                           LimitRow{"TerminalOneFrameOver", Sink::Terminal, 10, 9},
                                           LimitRow{"TerminalLongChain", Sink::Terminal, 300, 9},
                                           LimitRow{"PipePastTheTerminalLimit", Sink::Pipe, 10, 10},
                                           LimitRow{"PipeWithinTheLimit", Sink::Pipe, 257, 257},
                                           LimitRow{"PipeOneFrameOver", Sink::Pipe, 258, 257},
                                           LimitRow{"PipeLongChain", Sink::Pipe, 300, 257}),
                         RowName{});

// --- The lines themselves ---

console::ShortString MarkedLine(process::CodeAddress address) {
  return Short("at " + Hex(address) + " (marked)");
}

class WalkBackTraceLines : public ProcessTest {};

TEST_F(WalkBackTraceLines, EachLineIsTheHookTextOfOneReturnAddress) {
  FrameChain<3> chain(3);
  process::BackTraceHook = MarkedLine;
  const Lines expected = {"at " + Hex(FrameChain<3>::CodeOf(0)) + " (marked)",
                          "at " + Hex(FrameChain<3>::CodeOf(1)) + " (marked)",
                          "at " + Hex(FrameChain<3>::CodeOf(2)) + " (marked)"};
  EXPECT_EQ(WalkInto(Sink::Pipe, &chain.Frames[0]), expected);
}

TEST_F(WalkBackTraceLines, DefaultLineIsTheAddressInSixteenDigits) {
  const console::ShortString line =
      process::DefaultBackTraceLine(reinterpret_cast<process::CodeAddress>(0x40A1B2C3D4E5F607));
  EXPECT_EQ(std::string(line.Chars, line.Length), "  $40A1B2C3D4E5F607");
  const console::ShortString low = process::DefaultBackTraceLine(nullptr);
  EXPECT_EQ(std::string(low.Chars, low.Length), "  $0000000000000000");
}

}  // namespace
}  // namespace process_test
