// Reading and writing the picture files the codec is fed and feeds:
// PNG (any bit depth and colour type, through libpng) and binary PPM/PGM.
#pragma once

#include "document/fif/fif_codec.h"

#include <string>

namespace mvx::fif {

// Empty string on success, else a message naming the file and the fault.
std::string loadImage(const std::string& path, RgbImage& image);
// PNG unless the name ends in .ppm.
std::string saveImage(const std::string& path, const RgbImage& image);

} // namespace mvx::fif
