// The standard channels, their set-up, and the pending I/O error status they share.
#pragma once

#include <cstdint>

#include "console/text_rec.h"

namespace console {

extern TextRec ConsoleIn;
extern TextRec ConsoleOut;
extern TextRec ConsoleErr;
extern TextRec DiagnosticOut;
extern TextRec DiagnosticErr;

extern TTextLineBreakStyle ChannelLineBreakStyle;

// The pending I/O error status; 0 when none is pending.
extern std::uint16_t IoErrorCode;

void InitChannelRecord(TextRec& channel);
void OpenStandardChannel(TextRec& channel, std::int32_t mode, std::int32_t descriptor);
void SetUpStandardChannels();

inline TextRec& GetConsoleIn() { return ConsoleIn; }
inline TextRec& GetConsoleOut() { return ConsoleOut; }

// The slot routines of every standard channel.
void DescriptorFill(TextRec& channel);
void DescriptorDrain(TextRec& channel);
void DescriptorRelease(TextRec& channel);

}  // namespace console
