/*
 * Decodes FIF images into packed bottom-up DIBs (header, colour table and pixels in one byte
 * vector) and reads such DIBs back into palettes or RGB. A decode runs from FIFBUFFERTOBUFFER
 * through decodeToDib, which parses or finds the file in a small cache, renders it at the wanted
 * size and writes 24, 8 or 4 bits per pixel. INITFIFDECOMPRESS has to succeed before a decode is
 * accepted; default resolution, colour count and display map can be set before that. One mutex
 * guards this shared state, while the DIB-reading functions at file level hold no state.
 */
#include "document/fif/fif_engine.h"

#include "document/fif/fif_codec.h"

#include "document/fif/colour_quantizer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace mvx::fif {

namespace {

constexpr size_t kInfoHeader = 40;
constexpr char kMapTag[4] = {'V', 'G', 'A', 'M'};
// Colour map entries the image may take on a 16-colour display: 0 (black)
// and 15 (white) stay the system's.
constexpr int kFirstImageEntry = 1;

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Bytes per DIB row, rounded up to a multiple of four. Ten pixels at 4 bits are 40 bits: (40 + 31)
// / 32 = 2 words, so 8 bytes.
size_t strideOf(int width, int bits) {
    return (static_cast<size_t>(width) * bits + 31) / 32 * 4;
}

// Lays out header and colour table; the bits are left zero.
Dib makeDib(int width, int height, int bits, int colours) {
    const size_t stride = strideOf(width, bits);
    // The zero fill matters later: row padding is never written, and the 4-bit writer ORs its
    // pixels into place.
    Dib dib(kInfoHeader + static_cast<size_t>(colours) * 4 + stride * height, 0);
    uint8_t* h = dib.data();
    put32(h, kInfoHeader);
    put32(h + 4, static_cast<uint32_t>(width));
    put32(h + 8, static_cast<uint32_t>(height)); // positive: bottom-up rows
    put16(h + 12, 1);
    put16(h + 14, static_cast<uint32_t>(bits));
    put32(h + 16, 0); // BI_RGB
    put32(h + 20, static_cast<uint32_t>(stride * height));
    put32(h + 32, static_cast<uint32_t>(colours));
    return dib;
}

} // namespace

// Accepts just the layout makeDib writes: a header of exactly 40 bytes, positive height and 4, 8
// or 24 bits per pixel. On false, info may be partly filled and must not be used.
bool readDibInfo(const Dib& dib, DibInfo& info) {
    if (dib.size() < kInfoHeader || get32(dib.data()) != kInfoHeader) return false;
    const auto w = static_cast<int32_t>(get32(dib.data() + 4));
    const auto h = static_cast<int32_t>(get32(dib.data() + 8));
    info.bitCount = dib[14] | dib[15] << 8;
    const uint32_t used = get32(dib.data() + 32);
    if (w < 1 || h < 1 || w > kMaxDimension || h > kMaxDimension) return false;
    if (info.bitCount != 4 && info.bitCount != 8 && info.bitCount != 24) return false;
    info.width = w;
    info.height = h;
    // A stored count of zero stands for the full table of the depth: 16 or 256 entries, and none
    // at 24 bits. The pixels start right behind this table, so the count also decides bitsOffset.
    info.colours = used != 0 ? static_cast<int>(std::min<uint32_t>(used, 256))
                             : (info.bitCount < 24 ? 1 << info.bitCount : 0);
    info.stride = strideOf(w, info.bitCount);
    info.bitsOffset = kInfoHeader + static_cast<size_t>(info.colours) * 4;
    // Once this holds, table and pixel rows lie wholly inside the vector, and callers index them
    // without checking again. Extra bytes at the end are allowed because 4-bit DIBs carry their
    // colour map there.
    return info.bitsOffset + info.stride * h <= dib.size();
}

ColourMap FifEngine::standardVgaMap() {
    static constexpr uint8_t rgb[16][3] = {
        {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
        {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    // The table above is in red, green, blue order, the map in blue, green, red plus a fourth byte
    // left at zero. Entry 1, {128, 0, 0}, becomes bytes 0, 0, 128, 0 at offset 4.
    ColourMap m{};
    for (int i = 0; i < 16; ++i) {
        m[static_cast<size_t>(4 * i)] = rgb[i][2];
        m[static_cast<size_t>(4 * i + 1)] = rgb[i][1];
        m[static_cast<size_t>(4 * i + 2)] = rgb[i][0];
    }
    return m;
}

FifEngine::FifEngine() : display_(standardVgaMap()) {}

FifEngine::~FifEngine() = default;

ColourMap FifEngine::displayMap() const {
    const std::lock_guard lock(mutex_);
    return display_;
}

// Returns the parsed form of a file, reusing a cached one if the bytes match, or null if header or
// payload is refused. The cache owns the result, so the pointer holds only until the next call or
// CLOSEFIFDECOMPRESS. It takes no lock itself; the caller must hold mutex_ for as long as it uses
// the pointer.
const FifCode* FifEngine::parsed(std::span<const uint8_t> fif) {
    FifHeader h;
    if (!readHeader(fif, h).empty()) return nullptr;
    const auto file = fif.first(h.payloadOffset + h.payloadLength); // without trailing bytes
    for (size_t i = 0; i < cache_.size(); ++i) {
        const std::vector<uint8_t>& f = cache_[i].file;
        if (f.size() == file.size() && std::equal(f.begin(), f.end(), file.begin())) {
            // Moves the hit to the front and shifts the newer ones back by one, keeping the cache
            // in order of last use: A B C with a hit on C becomes C A B.
            std::rotate(cache_.begin(), cache_.begin() + static_cast<std::ptrdiff_t>(i),
                        cache_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return cache_.front().code.get();
        }
    }
    auto code = std::make_unique<FifCode>();
    // A file that fails to parse is not cached, and the entries already there stay untouched.
    if (!parseFif(file, *code).empty()) return nullptr;
    cache_.insert(cache_.begin(), Cached{{file.begin(), file.end()}, std::move(code)});
    // A few files, within a memory budget; the newest stays whatever its size.
    constexpr size_t kCachedFiles = 4, kCacheBytes = size_t{96} << 20;
    size_t bytes = 0, keep = 0;
    // Walks from newest to oldest, adding up file bytes, leaves and base values. The first entry
    // that takes the sum past the budget is dropped together with those behind it; index 0 is
    // exempt, so cache_.front() below exists.
    for (; keep < cache_.size() && keep < kCachedFiles; ++keep) {
        const FifCode& c = *cache_[keep].code;
        bytes += cache_[keep].file.size();
        for (size_t i = 0; i < c.planes.size(); ++i)
            bytes += c.planes[i].leaves.size() * sizeof(Leaf) + c.base[i].size() * sizeof(float);
        if (keep > 0 && bytes > kCacheBytes) break;
    }
    cache_.resize(keep);
    return cache_.front().code.get();
}

int FifEngine::INITFIFDECOMPRESS() {
    const std::lock_guard lock(mutex_);
    // The engine rests on the quantizer; make sure it answers.
    RgbImage probe;
    probe.width = probe.height = 1;
    probe.rgb = {1, 2, 3};
    std::vector<Rgb> palette;
    std::vector<uint8_t> indices;
    if (!quantizeColours(probe, 2, {}, palette, indices)) return kFifNoMemory;
    started_ = true;
    return 0;
}

// Drops the cached files and blocks decoding until the next INITFIFDECOMPRESS. Default resolution,
// colour count and display map survive.
int FifEngine::CLOSEFIFDECOMPRESS() {
    const std::lock_guard lock(mutex_);
    started_ = false;
    cache_.clear();
    return 0;
}

namespace {
bool usable(const FIFRESOLUTION& r) {
    return r.XREDUCTION <= 3 && r.YREDUCTION <= 3 && r.XSIZE <= kMaxDimension &&
           r.YSIZE <= kMaxDimension;
}
} // namespace

int FifEngine::SETFIFDEFAULTRESOLUTION(const FIFRESOLUTION* resolution) {
    const std::lock_guard lock(mutex_);
    // Refused here rather than at the next decode, so that the dimensions
    // reported and the image decoded always agree.
    if (resolution == nullptr || !usable(*resolution)) return kFifBadArgument;
    default_ = *resolution;
    return 0;
}

// Reports the size a decode with the default resolution will give; a resolution passed to
// FIFBUFFERTOBUFFER itself is not considered. Only the header is read, so a file with a damaged
// payload still gets dimensions here.
int FifEngine::GETFIFBUFFERDIMENSIONS(std::span<const uint8_t> fif, uint16_t* width,
                                      uint16_t* height, uint32_t*) {
    const std::lock_guard lock(mutex_);
    if (width == nullptr || height == nullptr) return kFifBadArgument;
    FifHeader h;
    if (!readHeader(fif, h).empty()) {
        *width = *height = 0;
        return kFifDamaged;
    }
    // An explicit size wins over the reduction, separately for width and height. Reduction halves
    // per step: 100 >> 3 is 12, and 5 >> 3 would be 0, hence the floor of 1. decodeToDib repeats
    // this formula, and the two must stay the same.
    const FIFRESOLUTION& r = default_;
    *width = static_cast<uint16_t>(r.XSIZE ? r.XSIZE : std::max(1, h.width >> r.XREDUCTION));
    *height = static_cast<uint16_t>(r.YSIZE ? r.YSIZE : std::max(1, h.height >> r.YREDUCTION));
    return 0;
}

int FifEngine::SETFIFCOLORTABLE(uint16_t count, int, int) {
    const std::lock_guard lock(mutex_);
    if (count != kVgaImageColours && count != kPaletteColours) return kFifBadArgument;
    colours_ = count;
    return 0;
}

int FifEngine::FIFBUFFERTOBUFFER(std::span<const uint8_t> fif, int, Dib& dib, uint32_t,
                                 const FIFRESOLUTION* resolution, uint16_t kind) {
    const std::lock_guard lock(mutex_);
    // Taken after the lock, so waiting for another thread's call is not counted as decode time.
    const auto start = std::chrono::steady_clock::now();
    // Preset because a std::bad_alloc leaves decodeToDib before the assignment happens; this value
    // is then what the caller gets.
    int result = kFifNoMemory;
    try {
        result = decodeToDib(fif, dib, resolution, kind);
    } catch (const std::bad_alloc&) {
        dib.clear();
        dib.shrink_to_fit();
    }
    decodeTime_.ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    // Refused and failed calls are counted too, both here and in the time.
    ++decodeTime_.decodes;
    return result;
}

FifEngine::DecodeTime FifEngine::decodeTime() const {
    const std::lock_guard lock(mutex_);
    return decodeTime_;
}

// Does the decode under the caller's lock. The DIB is emptied first and built only after rendering
// and quantizing have succeeded, so an error return leaves it empty. Kind 2 gives 24-bit colour;
// kind 1 gives 4 or 8 bits, depending on the count set by SETFIFCOLORTABLE.
int FifEngine::decodeToDib(std::span<const uint8_t> fif, Dib& dib, const FIFRESOLUTION* resolution,
                           uint16_t kind) {
    dib.clear();
    if (!started_) return kFifNotStarted;
    if (kind != 1 && kind != 2) return kFifBadArgument;
    FifHeader h;
    if (!readHeader(fif, h).empty()) return kFifDamaged;
    const FIFRESOLUTION& r = resolution ? *resolution : default_;
    if (!usable(r)) return kFifBadArgument;
    const int width = r.XSIZE ? r.XSIZE : std::max(1, h.width >> r.XREDUCTION);
    const int height = r.YSIZE ? r.YSIZE : std::max(1, h.height >> r.YREDUCTION);
    const FifCode* code = parsed(fif);
    RgbImage image;
    if (code == nullptr || !renderFif(*code, width, height, image).empty()) return kFifDamaged;

    if (kind == 2) {
        dib = makeDib(width, height, 24, 0);
        const size_t stride = strideOf(width, 24);
        for (int y = 0; y < height; ++y) {
            // Image rows run top-down, DIB rows bottom-up: with a height of 3, image row 0 lands
            // in DIB row 2. The copy below also swaps red and blue.
            uint8_t* row = &dib[kInfoHeader + stride * (height - 1 - y)];
            const uint8_t* src = &image.rgb[static_cast<size_t>(y) * width * 3];
            for (int x = 0; x < width; ++x) {
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
        }
        return 0;
    }
    std::vector<Rgb> palette;
    std::vector<uint8_t> indices;
    const bool vga = colours_ == kVgaImageColours;
    // A palette stored in the file is the one its author chose for 256
    // colours; 16-colour displays get the 14 best colours of the picture.
    static const std::vector<Rgb> none;
    if (!quantizeColours(image, colours_, vga ? none : h.palette, palette, indices))
        return kFifNoMemory;
    if (!vga) {
        dib = makeDib(width, height, 8, static_cast<int>(palette.size()));
        for (size_t i = 0; i < palette.size(); ++i) {
            uint8_t* e = &dib[kInfoHeader + 4 * i];
            e[0] = palette[i][2];
            e[1] = palette[i][1];
            e[2] = palette[i][0];
        }
        // The palette may hold fewer than 256 colours, so the start of the pixels depends on its
        // size: 10 colours put it at 40 + 40 = 80.
        const size_t stride = strideOf(width, 8), bits = kInfoHeader + 4 * palette.size();
        for (int y = 0; y < height; ++y)
            std::memcpy(&dib[bits + stride * (height - 1 - y)],
                        &indices[static_cast<size_t>(y) * width], width);
        return 0;
    }
    // 4 bits per pixel; pixel value v is palette entry v of the 16-entry
    // map, the image's colours taking entries 1..14.
    dib = makeDib(width, height, 4, 16);
    // The table slots hold their own number instead of a colour. dibToRgb takes the low four bits
    // as an index into the map appended below.
    for (int i = 0; i < 16; ++i)
        put16(&dib[kInfoHeader + 4 * static_cast<size_t>(i)], static_cast<uint32_t>(i));
    const size_t stride = strideOf(width, 4), bits = kInfoHeader + 64;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &dib[bits + stride * (height - 1 - y)];
        for (int x = 0; x < width; ++x) {
            // Shifts the quantizer's index past black: index 4 becomes value 5, stored as 0x50 for
            // an even x and 0x05 for an odd one, the left pixel being in the high half of the
            // byte.
            const int v = indices[static_cast<size_t>(y) * width + x] + kFirstImageEntry;
            row[x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
        }
    }
    // Starting from the standard map keeps black, white and entries the picture did not need at
    // defined colours.
    ColourMap map = standardVgaMap();
    for (size_t i = 0; i < palette.size(); ++i) {
        uint8_t* e = &map[4 * (i + kFirstImageEntry)];
        e[0] = palette[i][2];
        e[1] = palette[i][1];
        e[2] = palette[i][0];
        e[3] = 0;
    }
    // Tag and map follow the last pixel row directly and are not part of the image size in the
    // header. Readers look for them at exactly bitsOffset + stride * height, so nothing may come
    // between.
    dib.insert(dib.end(), std::begin(kMapTag), std::end(kMapTag));
    dib.insert(dib.end(), map.begin(), map.end());
    return 0;
}

int FifEngine::CREATEPALETTEFORDIB(const Dib& dib, Palette& palette) {
    const std::lock_guard lock(mutex_);
    DibInfo info;
    if (!readDibInfo(dib, info)) return kFifBadArgument;
    palette.entries.clear();
    if (info.bitCount == 4) {
        // Its colour table holds indices; the colours are in its map.
        uint8_t map[64];
        return CREATEVGAPALETTEFORDIB(dib, palette, map, 0);
    }
    if (info.bitCount == 8) {
        // Entries keep the order of the colour table, so a pixel value is also its index in the
        // palette.
        for (int i = 0; i < info.colours; ++i) {
            const uint8_t* e = &dib[kInfoHeader + 4 * static_cast<size_t>(i)];
            palette.entries.push_back({e[2], e[1], e[0]});
        }
        return 0;
    }
    // True colour: the 256 colours that serve this picture best, for
    // displays that still map colours through a palette.
    RgbImage image;
    if (!dibToRgb(dib, image).empty()) return kFifBadArgument;
    std::vector<uint8_t> indices;
    std::vector<Rgb> colours;
    if (!quantizeColours(image, kPaletteColours, {}, colours, indices)) return kFifNoMemory;
    palette.entries = std::move(colours);
    return 0;
}

// Copies the appended map into colourMap, which must have room for 64 bytes, and builds the
// palette from it. Both outputs stay unchanged if the DIB is refused.
int FifEngine::CREATEVGAPALETTEFORDIB(const Dib& dib, Palette& palette, uint8_t* colourMap, int) {
    const std::lock_guard lock(mutex_);
    DibInfo info;
    if (colourMap == nullptr || !readDibInfo(dib, info) || info.bitCount != 4)
        return kFifBadArgument;
    const size_t end = info.bitsOffset + info.stride * info.height;
    if (dib.size() < end + 4 + 64 || std::memcmp(&dib[end], kMapTag, 4) != 0)
        return kFifBadArgument;
    std::memcpy(colourMap, &dib[end + 4], 64);
    palette.entries.clear();
    for (int i = 0; i < 16; ++i)
        palette.entries.push_back({colourMap[4 * i + 2], colourMap[4 * i + 1], colourMap[4 * i]});
    return 0;
}

// Replaces entries 1 to count of the display map; a count of 3 changes bytes 4 to 15. Both blocks
// must span a whole map whatever the count, and replaced receives the complete old one, so passing
// it back with the same count undoes the change.
int FifEngine::SWAPVGACOLORTABLE(int count, const uint8_t* map, uint8_t* replaced, int) {
    const std::lock_guard lock(mutex_);
    if (map == nullptr || replaced == nullptr || count < 1 || count > kVgaImageColours)
        return kFifBadArgument;
    // The same block may be given for both: take the new map first.
    ColourMap next;
    std::memcpy(next.data(), map, next.size());
    std::memcpy(replaced, display_.data(), display_.size());
    // Only the entries the images may take change; black and white stay.
    std::memcpy(&display_[4 * kFirstImageEntry], &next[4 * kFirstImageEntry],
                4 * static_cast<size_t>(count));
    return 0;
}

// The one shared engine, built on the first call; C++ guarantees that concurrent first calls
// construct it once.
FifEngine& fifEngine() {
    static FifEngine engine;
    return engine;
}

// Expands a DIB to top-down RGB, returning an empty string on success and a message otherwise. It
// uses no engine state and needs no lock.
std::string dibToRgb(const Dib& dib, RgbImage& image) {
    DibInfo info;
    if (!readDibInfo(dib, info)) return "not a packed DIB of this engine";
    std::vector<Rgb> colours;
    for (int i = 0; i < info.colours; ++i) {
        const uint8_t* e = &dib[kInfoHeader + 4 * static_cast<size_t>(i)];
        colours.push_back({e[2], e[1], e[0]});
    }
    if (info.bitCount == 4) {
        const size_t end = info.bitsOffset + info.stride * info.height;
        if (dib.size() < end + 68 || std::memcmp(&dib[end], kMapTag, 4) != 0)
            return "16-colour DIB without its colour map";
        std::vector<Rgb> byIndex;
        for (int i = 0; i < info.colours; ++i) {
            // Two lookups give a 4-bit pixel its colour: pixel value to table slot, then slot to
            // map entry. The mask keeps the index within the 16 entries of the map.
            const int index = dib[kInfoHeader + 4 * static_cast<size_t>(i)] & 15;
            const uint8_t* m = &dib[end + 4 + 4 * static_cast<size_t>(index)];
            byIndex.push_back({m[2], m[1], m[0]});
        }
        colours = std::move(byIndex);
    }
    image.width = info.width;
    image.height = info.height;
    image.rgb.assign(static_cast<size_t>(info.width) * info.height * 3, 0);
    for (int y = 0; y < info.height; ++y) {
        const uint8_t* row = &dib[info.bitsOffset + info.stride * (info.height - 1 - y)];
        uint8_t* out = &image.rgb[static_cast<size_t>(y) * info.width * 3];
        for (int x = 0; x < info.width; ++x) {
            if (info.bitCount == 24) {
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
                continue;
            }
            const int v = info.bitCount == 8 ? row[x] : (x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4);
            // The table may be shorter than the depth allows, for example 10 colours at 8 bits, so
            // a value can point past it. The image is then already sized and partly filled, and
            // must be discarded.
            if (v >= static_cast<int>(colours.size())) return "pixel outside the colour table";
            std::memcpy(&out[3 * x], colours[static_cast<size_t>(v)].data(), 3);
        }
    }
    return {};
}

} // namespace mvx::fif
