// The slot routines that move a standard channel's buffer to and from its descriptor.
#pragma once

#include "console/text_rec.h"

namespace console {

// The transfer slot of an input channel: refills the buffer with one read.
void DescriptorFill(TextRec& channel);
// The transfer slot of an output channel, and its flush slot on a terminal: sends what waits.
void DescriptorDrain(TextRec& channel);
// The close slot of every open channel. Nothing calls it: no channel is closed before the
// process ends, which closes the descriptors. An open record names its closing routine all the
// same, so it stays, with SysClose below it.
void DescriptorRelease(TextRec& channel);

}  // namespace console
