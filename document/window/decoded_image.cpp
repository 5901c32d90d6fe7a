/*
 * Turns the codec's output into images Qt can draw. decodeImage chooses colour table and output
 * kind by the display's colour count, and imageOfDib unpacks the resulting DIB. A 4-bit image
 * stays as palette indices until applyDisplayMap gives it colours; the others get their RGB values
 * at once.
 */
#include "document/window/decoded_image.h"

namespace mvx {

namespace {

// Output kinds of FIFBUFFERTOBUFFER.
constexpr uint16_t kPalettized = 1, kTrueColour = 2;

} // namespace

ShownImage imageOfDib(const fif::Dib& dib) {
    fif::DibInfo info;
    if (dib.empty() || !fif::readDibInfo(dib, info)) return {};
    ShownImage shown;
    // The colour table follows the 40-byte header, four bytes an entry: blue, green, red and one
    // unused.
    const uint8_t* table = dib.data() + 40;
    // DIB rows are stored bottom up: in an image 100 high, y = 0 reads stored row 99.
    auto row = [&](int y) {
        return dib.data() + info.bitsOffset + info.stride * (info.height - 1 - y);
    };
    if (info.bitCount == 4) {
        // Each pixel's colour-table entry holds the palette index it shows.
        shown.paletteIndices = true;
        shown.image = QImage(info.width, info.height, QImage::Format_Indexed8);
        shown.image.setColorCount(16);
        for (int y = 0; y < info.height; ++y) {
            const uint8_t* src = row(y);
            uchar* out = shown.image.scanLine(y);
            for (int x = 0; x < info.width; ++x) {
                // Two pixels share a byte, the high half first: 0x3A gives entry 3, then entry 10.
                // An entry past the table shows index 0.
                const int v = x % 2 ? src[x / 2] & 15 : src[x / 2] >> 4;
                out[x] = v < info.colours ? table[4 * v] & 15 : 0;
            }
        }
        return shown;
    }
    shown.image = QImage(info.width, info.height, QImage::Format_RGB32);
    // Sized for every value of a byte, so a pixel beyond the table's entries reads black, not past
    // the array.
    QRgb colours[256] = {};
    for (int i = 0; i < info.colours; ++i) {
        colours[i] = qRgb(table[4 * i + 2], table[4 * i + 1], table[4 * i]);
    }
    for (int y = 0; y < info.height; ++y) {
        const uint8_t* src = row(y);
        auto* out = reinterpret_cast<QRgb*>(shown.image.scanLine(y));
        if (info.bitCount == 24) {
            for (int x = 0; x < info.width; ++x) {
                out[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            }
        } else {
            for (int x = 0; x < info.width; ++x) out[x] = colours[src[x]];
        }
    }
    return shown;
}

void applyDisplayMap(ShownImage& shown, const fif::ColourMap& map) {
    if (!shown.paletteIndices || shown.image.isNull()) return;
    QList<QRgb> colours(16);
    for (int i = 0; i < 16; ++i) colours[i] = qRgb(map[4 * i + 2], map[4 * i + 1], map[4 * i]);
    // Painting calls this each time, so an unchanged map leaves the image untouched.
    if (shown.image.colorTable() != colours) shown.image.setColorTable(colours);
}

DecodedImage decodeImage(fif::FifEngine& engine, std::span<const uint8_t> fif,
                         int32_t displayResolution, const fif::FIFRESOLUTION& resolution) {
    DecodedImage d;
    if (displayResolution <= 16) {
        engine.SETFIFCOLORTABLE(fif::kVgaImageColours, 0, 0);
        d.result = engine.FIFBUFFERTOBUFFER(fif, 0, d.dib, 0, &resolution, kPalettized);
        // The palette is made from the decoded pixels' DIB, hence only after a successful
        // decoding.
        if (d.result == 0) engine.CREATEVGAPALETTEFORDIB(d.dib, d.palette, d.colourMap.data(), 0);
    } else if (displayResolution <= 256) {
        engine.SETFIFCOLORTABLE(fif::kPaletteColours, 0, 0);
        d.result = engine.FIFBUFFERTOBUFFER(fif, 0, d.dib, 0, &resolution, kPalettized);
        if (d.result == 0) engine.CREATEPALETTEFORDIB(d.dib, d.palette);
    } else {
        // A true-colour display maps no colours through palettes: the one
        // the codec would choose for this picture (a costly search of its
        // colours) would go unused, and is not made.
        d.result = engine.FIFBUFFERTOBUFFER(fif, 0, d.dib, 0, &resolution, kTrueColour);
    }
    // After a failure shown stays null and result keeps the codec's code.
    if (d.result == 0) d.shown = imageOfDib(d.dib);
    return d;
}

} // namespace mvx
