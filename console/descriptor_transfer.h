// The slot routines that move a standard channel's buffer to and from its descriptor.
#pragma once

#include "console/text_rec.h"

namespace console {

// The transfer slot of an input channel: refills the buffer with one read.
void DescriptorFill(TextRec& channel);
// The transfer slot of an output channel, and its flush slot on a terminal: sends what waits.
void DescriptorDrain(TextRec& channel);
// The close slot of every open channel (TextRec::CloseSlot says why nothing calls it).
void DescriptorRelease(TextRec& channel);

}  // namespace console
