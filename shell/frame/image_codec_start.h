#pragma once
// The program's one image codec engine, started when the frame is made and
// stopped when it is destroyed. Document windows decode through it.

#include "document/fif/fif_engine.h"

namespace mvx {

fif::FifEngine& imageCodec();

// INITFIFDECOMPRESS: 0 when the codec is ready; anything else is a failure.
int startImageCodec();
// CLOSEFIFDECOMPRESS.
void stopImageCodec();

} // namespace mvx
