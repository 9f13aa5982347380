// The standard channels and their set-up.
#pragma once

#include <cstdint>

#include "console/error_state.h"
#include "console/text_rec.h"

namespace console {

// The calculator reads ConsoleIn and writes ConsoleOut; the fatal report goes to DiagnosticErr.
// Nothing writes to ConsoleErr or DiagnosticOut. Both are opened and flushed at exit all the
// same: the run's system calls include their terminal tests, a TCGETS for each.
extern TextRec ConsoleIn;
extern TextRec ConsoleOut;
extern TextRec ConsoleErr;
extern TextRec DiagnosticOut;
extern TextRec DiagnosticErr;

extern TTextLineBreakStyle ChannelLineBreakStyle;

// Clears the record, open or not, to a closed channel.
void InitChannelRecord(TextRec& channel);
// Opens the record on the descriptor. The record is either all zero (as the program's records
// are when it is loaded) or has been initialised or opened before: a zero mode is taken to mean
// that nothing else needs clearing.
void OpenStandardChannel(TextRec& channel, std::int32_t mode, std::int32_t descriptor);
void SetUpStandardChannels();
// Opens, as SetUpStandardChannels would, each standard channel that is not open in its mode, and
// leaves the open ones as they are: for a fatal error raised before start-up had opened them all,
// whose report must still reach standard error.
void OpenStandardChannelsLeftClosed();

inline TextRec& GetConsoleIn() { return ConsoleIn; }
inline TextRec& GetConsoleOut() { return ConsoleOut; }

}  // namespace console
