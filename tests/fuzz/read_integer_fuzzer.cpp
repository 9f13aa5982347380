// Arbitrary bytes through ConsoleIn, cut into refills where the fuzzer likes, read with the
// calculator's statements: a number and the rest of its line, twice, then the final line. Every
// value, every error number and the bytes left unread must match the model.
//
// Input layout: the bytes to read, then a table of piece lengths, then one byte that says how
// long that table is. Table entry v makes a refill of v + 1 bytes; the table repeats until the
// bytes run out, and an empty table gives whole buffers. Once the bytes are gone, every refill
// delivers 0, as at the end of a file.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "console/channels.h"
#include "console/read.h"
#include "tests/fuzz/number_model.h"

namespace {

struct Feed {
  const std::uint8_t* Bytes = nullptr;
  std::size_t Size = 0;
  std::size_t Delivered = 0;
  const std::uint8_t* Pieces = nullptr;
  std::size_t PieceCount = 0;
  std::size_t Refills = 0;
};

Feed TheFeed;

[[noreturn]] void Fail(const char* what, long long got, long long expected) {
  std::fprintf(stderr, "read_integer_fuzzer: %s: got %lld, expected %lld\n", what, got, expected);
  std::abort();
}

void Expect(const char* what, long long got, long long expected) {
  if (got != expected) Fail(what, got, expected);
}

// What lies past BufferLimit was never delivered: reading it is a fault, and ASan says so.
void Unpoison(console::TextRec& channel) {
  ASAN_UNPOISON_MEMORY_REGION(*channel.BufferAddress, sizeof *channel.BufferAddress);
}

void FeedPiece(console::TextRec& channel) {
  // Input is buffered: a refill while unread bytes wait would lose them.
  if (channel.BufferIndex < channel.BufferLimit) {
    Fail("refill with bytes still unread", channel.BufferLimit - channel.BufferIndex, 0);
  }
  const std::size_t refill = TheFeed.Refills++;
  std::size_t length = TheFeed.Size - TheFeed.Delivered;
  if (TheFeed.PieceCount != 0) {
    const std::size_t wanted = TheFeed.Pieces[refill % TheFeed.PieceCount] + std::size_t{1};
    if (wanted < length) length = wanted;
  }
  if (length > static_cast<std::size_t>(channel.BufferCapacity)) {
    length = static_cast<std::size_t>(channel.BufferCapacity);
  }
  Unpoison(channel);
  if (length != 0) std::memcpy(*channel.BufferAddress, TheFeed.Bytes + TheFeed.Delivered, length);
  ASAN_POISON_MEMORY_REGION(*channel.BufferAddress + length,
                            sizeof *channel.BufferAddress - length);
  TheFeed.Delivered += length;
  channel.BufferIndex = 0;
  channel.BufferLimit = static_cast<std::int64_t>(length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t pieceCount = data[size - 1];
  if (pieceCount > size - 1) pieceCount = size - 1;
  const std::size_t inputSize = size - 1 - pieceCount;
  TheFeed = Feed{data, inputSize, 0, data + inputSize, pieceCount, 0};

  console::TextRec& in = console::ConsoleIn;
  Unpoison(in);
  console::InitChannelRecord(in);
  in.ChannelMode = console::ModeInput;
  in.TransferSlot = FeedPiece;
  console::IoErrorCode = 0;

  model::Input expected(std::string_view(reinterpret_cast<const char*>(data), inputSize));
  enum Statement { Number, LineEnd };
  constexpr Statement Dialogue[] = {Number, LineEnd, Number, LineEnd, LineEnd};
  for (const Statement statement : Dialogue) {
    if (statement == Number) {
      std::int64_t value = -1;
      console::ReadInteger(in, value);
      const model::Input::Read read = expected.ReadInteger();
      Expect("error number after ReadInteger", console::IoErrorCode, read.Error);
      Expect("value of ReadInteger", value, read.Value);
    } else {
      console::EndReadLine(in);
      expected.EndReadLine();
      Expect("error number after EndReadLine", console::IoErrorCode, 0);
    }
    if (in.BufferIndex < 0 || in.BufferIndex > in.BufferLimit) {
      Fail("buffer index past the limit", in.BufferIndex, in.BufferLimit);
    }
    const auto unread = static_cast<long long>(in.BufferLimit - in.BufferIndex) +
                        static_cast<long long>(TheFeed.Size - TheFeed.Delivered);
    Expect("bytes left unread", unread, static_cast<long long>(expected.Unread()));
    // Refills come when the last buffered byte is taken, so the buffer only runs dry with input
    // still to come right after a line's LF, where nothing more is needed yet.
    if (in.BufferIndex >= in.BufferLimit && unread > 0) {
      const std::size_t consumed = inputSize - static_cast<std::size_t>(unread);
      if (statement == Number || consumed == 0 || data[consumed - 1] != '\n') {
        Fail("buffer empty with input to come, after byte", static_cast<long long>(consumed), -1);
      }
    }
    // As the program would end: the I/O check turns the error into a fatal run-time error.
    if (console::IoErrorCode != 0) break;
  }
  Unpoison(in);
  return 0;
}
