#include "shell/frame/image_codec_start.h"

namespace mvx {

fif::FifEngine& imageCodec() {
    static fif::FifEngine engine;
    return engine;
}

int startImageCodec() {
    return imageCodec().INITFIFDECOMPRESS();
}

void stopImageCodec() {
    imageCodec().CLOSEFIFDECOMPRESS();
}

} // namespace mvx
