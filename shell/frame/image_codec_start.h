#pragma once
// Starting and stopping the image codec for the frame's lifetime.

namespace mvx {

// 0 when the codec is ready; anything else is a failure.
int startImageCodec();
void stopImageCodec();

} // namespace mvx
