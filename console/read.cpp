#include "console/read.h"

#include "console/error_state.h"
#include "console/number_syntax.h"
#include "console/run_time_errors.h"

namespace console {

namespace {

constexpr std::uint8_t TokenLimit = 255;

bool IsEmpty(const TextRec& channel) { return channel.BufferIndex >= channel.BufferLimit; }
char NextByte(const TextRec& channel) { return (*channel.BufferAddress)[channel.BufferIndex]; }
void Refill(TextRec& channel) { channel.TransferSlot(channel); }

// Also refills an empty buffer, and records why a channel cannot be read.
bool BeginRead(TextRec& channel) {
  if (IoErrorCode != 0) return false;
  if (channel.ChannelMode == ModeInput) {
    if (IsEmpty(channel)) Refill(channel);
    return true;
  }
  IoErrorCode = channel.ChannelMode == ModeOutput ? run_time_error::ChannelNotOpenForInput
                                                  : run_time_error::ChannelNotOpen;
  return false;
}

bool TakeChar(TextRec& channel, ShortString& token, std::uint8_t maxLength) {
  if (IsEmpty(channel)) return false;
  if (token.Length < maxLength) token.Chars[token.Length++] = NextByte(channel);
  ++channel.BufferIndex;
  // Eager: the last buffered byte taken already waits for more input.
  if (IsEmpty(channel)) Refill(channel);
  return true;
}

bool SkipBlanks(TextRec& channel) {
  if (IsEmpty(channel)) return false;
  ShortString scratch;
  scratch.Length = 0;
  while (IsBlank(NextByte(channel))) {
    TakeChar(channel, scratch, TokenLimit);
    if (IsEmpty(channel)) break;
  }
  return true;
}

void ReadToken(TextRec& channel, ShortString& token, std::uint8_t maxLength) {
  // The blank that ends the token is left in the buffer.
  while (TakeChar(channel, token, maxLength)) {
    if (token.Length >= maxLength || IsEmpty(channel) || IsBlank(NextByte(channel))) return;
  }
}

}  // namespace

void ReadInteger(TextRec& channel, std::int64_t& value) {
  value = 0;
  if (!BeginRead(channel)) return;
  ShortString token;
  token.Length = 0;
  if (SkipBlanks(channel)) {
    if (IsEmpty(channel)) return;
    ReadToken(channel, token, TokenLimit);
  }
  if (token.Length == 0) return;
  // A token is cut at its limit; a run that goes on past it is no number, whatever its first
  // part would convert to.
  if (token.Length == TokenLimit && !IsEmpty(channel) && !IsBlank(NextByte(channel))) {
    IoErrorCode = run_time_error::InvalidNumber;
    return;
  }
  std::int64_t errorPosition = 0;
  value = TextToInteger(token, errorPosition);
  if (errorPosition != 0) IoErrorCode = run_time_error::InvalidNumber;
}

void EndReadLine(TextRec& channel) {
  if (!BeginRead(channel)) return;
  if (IsEmpty(channel)) return;
  for (;;) {
    const char byte = NextByte(channel);
    ++channel.BufferIndex;
    if (byte == '\n') return;
    if (IsEmpty(channel)) {
      Refill(channel);
      if (IsEmpty(channel)) return;
    }
    if (byte == '\r') {
      if (NextByte(channel) == '\n') ++channel.BufferIndex;
      return;
    }
  }
}

}  // namespace console
