#pragma once
// A document's image as the codec decodes it and as the window draws it.

#include <QImage>

#include <cstdint>
#include <span>

#include "document/fif/fif_engine.h"

namespace mvx {

// A packed DIB made ready for drawing.
struct ShownImage {
    QImage image; // RGB32, or 16 palette indices (Indexed8) for 16-colour displays
    bool paletteIndices = false;
    bool isNull() const { return image.isNull(); }
};

// The image of dib; null when dib is no image of the codec's.
ShownImage imageOfDib(const fif::Dib& dib);
// Gives an image of palette indices the colours the display shows for them
// now: those of the colour map in effect.
void applyDisplayMap(ShownImage& shown, const fif::ColourMap& map);

// One decoding of a document's image.
struct DecodedImage {
    int result = fif::kFifNotStarted; // FIFBUFFERTOBUFFER's result: 0 on success
    fif::Dib dib;
    fif::Palette palette;       // empty where the display maps no colours
    fif::ColourMap colourMap{}; // the 16 colours, on 16-colour displays
    ShownImage shown;
};

// Decodes fif at resolution as a display of displayResolution colours
// needs it: palette indices and a colour map at most 16 colours, 256
// colours and their palette up to 256, true colour above.
DecodedImage decodeImage(fif::FifEngine& engine, std::span<const uint8_t> fif,
                         int32_t displayResolution, const fif::FIFRESOLUTION& resolution);

} // namespace mvx
