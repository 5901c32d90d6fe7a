#include "shell/frame/image_codec_start.h"

namespace mvx {

// The codec keeps no process-wide state yet: starting it cannot fail.
int startImageCodec() {
    return 0;
}
void stopImageCodec() {}

} // namespace mvx
