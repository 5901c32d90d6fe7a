// The display engine of FIF images: the operations the document window
// calls to turn a FIF file held in one memory block into a packed DIB, to
// build the palettes for it and, on displays of at most 16 colours, to
// manage the display's 16-entry colour map.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace mvx::fif {

struct RgbImage;
struct FifCode;

// The resolution of a decoding. All zeros: the image's own size. The
// reductions halve the width and height that many times (0..3, odd sizes
// truncated); a non-zero size asks for exactly that many pixels instead
// (any size up to 8192), so a zoomed image is decoded sharp, not stretched.
struct FIFRESOLUTION {
    uint16_t XREDUCTION = 0;
    uint16_t XSIZE = 0;
    uint16_t XRESERVED = 0;
    uint16_t YREDUCTION = 0;
    uint16_t YSIZE = 0;
    uint16_t YRESERVED = 0;
};

// A global block holding a packed DIB: 40-byte BITMAPINFOHEADER, colour
// table (biClrUsed entries of 4 bytes, or 1 << biBitCount when biClrUsed is
// 0 and biBitCount is below 24), then the rows bottom-up, each padded to a
// multiple of 4 bytes.
// A 16-colour DIB has 4 bits per pixel and 16 colour-table entries that
// hold palette indices (the low 16 bits of each 4-byte entry, entry i
// holding index i); it is followed by the tag "VGAM" and the 64-byte colour
// map those indices refer to.
using Dib = std::vector<uint8_t>;

// A logical palette owned by the program.
struct Palette {
    std::vector<std::array<uint8_t, 3>> entries; // red, green, blue
};

// 16 entries of 4 bytes (blue, green, red, 0): the display's colour map on
// a 16-colour display.
using ColourMap = std::array<uint8_t, 64>;

// Results of the operations besides 0 (success).
enum FifResult : int {
    kFifNotStarted = 1, // INITFIFDECOMPRESS not called, or closed
    kFifBadArgument = 2,
    kFifDamaged = 3, // the FIF data is not a usable image
    kFifNoMemory = 4,
};

// Colour counts of SETFIFCOLORTABLE.
inline constexpr int kVgaImageColours = 14;
inline constexpr int kPaletteColours = 256;

// The engine's state: default resolution, colour count, the display's
// colour map and the parsed code of recent files. The operations may be
// called from several threads (a document decodes a resized zoomed image
// on a thread of its own); they run one at a time.
class FifEngine {
public:
    FifEngine();
    ~FifEngine();
    FifEngine(const FifEngine&) = delete;
    FifEngine& operator=(const FifEngine&) = delete;

    int INITFIFDECOMPRESS();
    int CLOSEFIFDECOMPRESS();
    int SETFIFDEFAULTRESOLUTION(const FIFRESOLUTION* resolution);
    int GETFIFBUFFERDIMENSIONS(std::span<const uint8_t> fif, uint16_t* width, uint16_t* height,
                               uint32_t* unused);
    int SETFIFCOLORTABLE(uint16_t count, int reserved1, int reserved2);
    // kind 1: palettized (256 colours: 8-bit DIB with the image's own
    // palette; 14 colours: 4-bit DIB whose colour table holds palette
    // indices); kind 2: 24-bit DIB.
    int FIFBUFFERTOBUFFER(std::span<const uint8_t> fif, int reserved, Dib& dib, uint32_t reserved2,
                          const FIFRESOLUTION* resolution, uint16_t kind);
    int CREATEPALETTEFORDIB(const Dib& dib, Palette& palette);
    int CREATEVGAPALETTEFORDIB(const Dib& dib, Palette& palette, uint8_t* colourMap, int reserved);
    int SWAPVGACOLORTABLE(int count, const uint8_t* map, uint8_t* replaced, int reserved);

    // The time FIFBUFFERTOBUFFER has taken since the engine was made, and
    // how many images it decoded: the account of how much of a session went
    // into decoding, which the benchmarks report.
    struct DecodeTime {
        int64_t ns = 0;
        int decodes = 0;
    };
    DecodeTime decodeTime() const;

    // The model of the display's colour map (what SWAPVGACOLORTABLE changes).
    ColourMap displayMap() const;
    // The 16 colours a 16-colour display starts with.
    static ColourMap standardVgaMap();

private:
    // The parsed code of the files decoded last: a document decodes its
    // file again at every zoom and unzoom, and the code and its coarse
    // attractor do not depend on the size asked for.
    struct Cached {
        std::vector<uint8_t> file;
        std::unique_ptr<FifCode> code;
    };
    const FifCode* parsed(std::span<const uint8_t> fif);
    int decodeToDib(std::span<const uint8_t> fif, Dib& dib, const FIFRESOLUTION* resolution,
                    uint16_t kind);
    std::vector<Cached> cache_; // most recent first

    // Held by every operation; recursive, as some are made of others.
    mutable std::recursive_mutex mutex_;

    bool started_ = false;
    DecodeTime decodeTime_;
    FIFRESOLUTION default_{};
    int colours_ = kPaletteColours;
    ColourMap display_;
};

// The program's one engine.
FifEngine& fifEngine();

// Reads a packed DIB of this engine back into RGB (for tools and tests); a
// DIB of palette indices is read through the colour map it carries.
std::string dibToRgb(const Dib& dib, RgbImage& image);

// Fields of a packed DIB's header.
struct DibInfo {
    int width = 0, height = 0, bitCount = 0, colours = 0;
    size_t bitsOffset = 0, stride = 0;
};
bool readDibInfo(const Dib& dib, DibInfo& info);

} // namespace mvx::fif
