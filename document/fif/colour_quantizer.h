// Reduction of a picture to a palette of at most 256 colours.
#pragma once

#include "document/fif/fif_codec.h"

#include <array>
#include <cstdint>
#include <vector>

namespace mvx::fif {

using Rgb = std::array<uint8_t, 3>;

// Chooses at most `colours` colours for the picture (always including the
// `fixed` ones, when given) and maps every pixel to one of them, with error
// diffusion. Indices are top row first. False when the quantizer fails.
bool quantizeColours(const RgbImage& image, int colours, const std::vector<Rgb>& fixed,
                     std::vector<Rgb>& palette, std::vector<uint8_t>& indices);

} // namespace mvx::fif
