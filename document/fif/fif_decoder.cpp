#include "document/fif/fif_codec.h"

#include "document/fif/parallel.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

namespace mvx::fif {

namespace {

uint32_t le(std::span<const uint8_t> d, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | d[at + i];
    return v;
}

// A sample as a byte value: rounded half up, and clamped, which takes what
// the colour conversion overshoots. Clamped as an integer (the same result
// for the values seen here): clamping the float compiles to jumps.
int byteOf(float v) {
    return std::clamp(static_cast<int>(v + 0.5f), 0, 255);
}

uint8_t toByte(float v) {
    return static_cast<uint8_t>(byteOf(v));
}

// Bilinear resampling of an RGB image to another size, sample centres
// aligned.
void resample(const RgbImage& src, RgbImage& dst, int dw, int dh) {
    const int sw = src.width, sh = src.height;
    dst.width = dw;
    dst.height = dh;
    dst.rgb.resize(static_cast<size_t>(dw) * dh * 3);
    const float fx = static_cast<float>(sw) / static_cast<float>(dw);
    const float fy = static_cast<float>(sh) / static_cast<float>(dh);
    for (int y = 0; y < dh; ++y) {
        const float sy = std::clamp((y + 0.5f) * fy - 0.5f, 0.0f, static_cast<float>(sh - 1));
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, sh - 1);
        const float wy = sy - static_cast<float>(y0);
        const uint8_t* r0 = &src.rgb[static_cast<size_t>(y0) * sw * 3];
        const uint8_t* r1 = &src.rgb[static_cast<size_t>(y1) * sw * 3];
        uint8_t* o = &dst.rgb[static_cast<size_t>(y) * dw * 3];
        for (int x = 0; x < dw; ++x) {
            const float sx = std::clamp((x + 0.5f) * fx - 0.5f, 0.0f, static_cast<float>(sw - 1));
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, sw - 1);
            const float wx = sx - static_cast<float>(x0);
            for (int c = 0; c < 3; ++c) {
                const float a = r0[3 * x0 + c], b = r0[3 * x1 + c];
                const float d = r1[3 * x0 + c], e = r1[3 * x1 + c];
                const float top = a + (b - a) * wx, bot = d + (e - d) * wx;
                o[3 * x + c] = toByte(top + (bot - top) * wy);
            }
        }
    }
}

// The threads a decode uses unless told otherwise. Its tasks take tenths of
// a millisecond on a typical image; on the machines measured, waking a
// third worker for them cost more than it saved.
constexpr int kDecodeThreads = 2;

int threadsFor(const DecodeLimits& limits) {
    return limits.threads > 0 ? limits.threads : std::min(kDecodeThreads, availableThreads());
}

} // namespace

std::string readHeader(std::span<const uint8_t> data, FifHeader& h) {
    if (data.size() < headerSizeOf(kOldestVersion)) return "file too short for a FIF header";
    if (data[0] != 'F' || data[1] != 'I' || data[2] != 'F' || data[3] != 0x1A)
        return "not a FIF file";
    if (data[4] < kOldestVersion || data[4] > kVersion)
        return "unknown FIF version " + std::to_string(data[4]);
    h.version = data[4];
    const size_t headerSize = headerSizeOf(h.version);
    if (data.size() < headerSize) return "file too short for a FIF header";
    if (data[5] != 1 && data[5] != 2) return "unknown colour model " + std::to_string(data[5]);
    h.model = static_cast<ColourModel>(data[5]);
    h.width = static_cast<int>(le(data, 6, 2));
    h.height = static_cast<int>(le(data, 8, 2));
    if (h.width < 1 || h.height < 1 || h.width > kMaxDimension || h.height > kMaxDimension)
        return "image size out of bounds";
    const uint8_t flags = data[10];
    if (flags & ~1u) return "unknown flags";
    h.lumaMaxLog2 = data[11];
    h.lumaMinLog2 = data[12];
    h.chromaMaxLog2 = data[13];
    h.chromaMinLog2 = data[14];
    for (auto [mx, mn] :
         {std::pair{h.lumaMaxLog2, h.lumaMinLog2}, std::pair{h.chromaMaxLog2, h.chromaMinLog2}})
        if (mn < kMinBlockLog2 || mx > kMaxBlockLog2 || mn > mx) return "block sizes out of bounds";
    h.luma.dcStep = data[15];
    h.chroma.dcStep = data[16];
    if (h.luma.dcStep < 1 || h.luma.dcStep > 64 || h.chroma.dcStep < 1 || h.chroma.dcStep > 64)
        return "mean step out of bounds";
    h.luma.scaleLevels = h.chroma.scaleLevels = data[17];
    h.luma.maxScale32 = h.chroma.maxScale32 = data[18];
    h.luma.radius = h.chroma.radius = data[19];
    if (h.luma.scaleLevels < 1 || h.luma.scaleLevels > kMaxScaleLevels || h.luma.maxScale32 < 1 ||
        h.luma.maxScale32 > 32 || h.luma.radius < 1 || h.luma.radius > kMaxRadius)
        return "map parameters out of bounds";
    if (h.version == 2) {
        // No residuals; seams smoothed below a threshold set by the mean step.
        for (CodingParams* p : {&h.luma, &h.chroma}) {
            p->residuals = false;
            p->seamThreshold = 2.0f * static_cast<float>(p->dcStep) + 10.0f;
        }
    } else {
        const uint32_t lumaStep = le(data, 32, 2), chromaStep = le(data, 34, 2);
        if (lumaStep == 0 || chromaStep == 0) return "residual step out of bounds";
        if (data[38] != 0 || data[39] != 0) return "unknown header fields";
        h.luma.residuals = h.chroma.residuals = true;
        h.luma.residualStep = static_cast<float>(lumaStep) / 16.0f;
        h.chroma.residualStep = static_cast<float>(chromaStep) / 16.0f;
        h.luma.seamThreshold = data[36];
        h.chroma.seamThreshold = data[37];
    }
    // A band holds at least one row of top-level blocks.
    const auto rowsOf = [](int v, int maxLog2) { return (v + (1 << maxLog2) - 1) >> maxLog2; };
    h.lumaBands = data[20];
    h.chromaBands = data[21];
    const int chromaRows =
        h.model == ColourModel::Grey ? 1 : rowsOf((h.height + 1) / 2, h.chromaMaxLog2);
    if (h.lumaBands < 1 || h.lumaBands > std::min(kMaxBands, rowsOf(h.height, h.lumaMaxLog2)) ||
        h.chromaBands < 1 || h.chromaBands > std::min(kMaxBands, chromaRows))
        return "band count out of bounds";
    const uint32_t colours = le(data, 22, 2);
    if (((flags & 1) != 0) != (colours != 0) || colours > 256) return "palette size out of bounds";
    h.payloadLength = le(data, 24, 4);
    h.payloadCrc = le(data, 28, 4);
    h.payloadOffset = headerSize + colours * 3;
    if (h.payloadOffset > data.size() || h.payloadLength > data.size() - h.payloadOffset)
        return "file truncated";
    h.palette.resize(colours);
    for (uint32_t i = 0; i < colours; ++i)
        for (int c = 0; c < 3; ++c)
            h.palette[i][static_cast<size_t>(c)] = data[headerSize + i * 3 + c];
    return {};
}

uint32_t checksumOf(std::span<const uint8_t> data, const FifHeader& h) {
    uLong crc = crc32(0, nullptr, 0);
    if (h.version >= 3) crc = crc32(crc, data.data() + 32, 8);
    return static_cast<uint32_t>(
        crc32(crc, data.data() + h.payloadOffset, static_cast<uInt>(h.payloadLength)));
}

void writeChecksum(std::vector<uint8_t>& file) {
    FifHeader h;
    if (!readHeader(file, h).empty()) return;
    const uint32_t crc = checksumOf(file, h);
    for (int i = 0; i < 4; ++i)
        file[28 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
}

namespace {

// The lengths of the band streams at the start of the payload, each in
// 1 to 4 bytes of 7 bits, least significant first; the streams follow and
// fill the payload exactly.
bool splitPayload(std::span<const uint8_t> payload, size_t count,
                  std::vector<std::span<const uint8_t>>& streams) {
    std::vector<size_t> lengths(count);
    size_t at = 0;
    for (size_t& n : lengths) {
        n = 0;
        for (int i = 0;; ++i) {
            if (i == 4 || at >= payload.size()) return false;
            const uint8_t b = payload[at++];
            n |= static_cast<size_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) break;
        }
    }
    streams.clear();
    for (size_t n : lengths) {
        if (n > payload.size() - at) return false;
        streams.push_back(payload.subspan(at, n));
        at += n;
    }
    return at == payload.size();
}

std::string parseUnguarded(std::span<const uint8_t> data, FifCode& code,
                           const DecodeLimits& limits) {
    FifHeader& h = code.header;
    if (std::string e = readHeader(data, h); !e.empty()) return e;
    const auto payload = data.subspan(h.payloadOffset, h.payloadLength);
    if (checksumOf(data, h) != h.payloadCrc) return "image data damaged (checksum mismatch)";
    if (int64_t{h.width} * h.height > limits.maxPixels) return "image too large to decode";
    const int planeCount = h.model == ColourModel::Grey ? 1 : 3;
    code.planes.assign(static_cast<size_t>(planeCount), {});
    code.base.assign(static_cast<size_t>(planeCount), {});
    // Every band of every plane as one task, luminance (the largest) first.
    struct Task {
        size_t plane;
        int band, bands;
    };
    std::vector<Task> tasks;
    for (size_t i = 0; i < code.planes.size(); ++i) {
        PlaneGeometry& g = code.planes[i].geometry;
        g.width = i == 0 ? h.width : (h.width + 1) / 2;
        g.height = i == 0 ? h.height : (h.height + 1) / 2;
        g.maxLog2 = i == 0 ? h.lumaMaxLog2 : h.chromaMaxLog2;
        g.minLog2 = i == 0 ? h.lumaMinLog2 : h.chromaMinLog2;
        const int bands = i == 0 ? h.lumaBands : h.chromaBands;
        for (int b = 0; b < bands; ++b) tasks.push_back({i, b, bands});
    }
    std::vector<std::span<const uint8_t>> streams;
    if (!splitPayload(payload, tasks.size(), streams)) return "image data damaged";
    const size_t maxLeaves = static_cast<size_t>(h.width) * h.height / 16 + 4096;
    // Work in the order luminance bands, luminance attractor, then the same
    // for each chrominance plane: the attractor of a plane, the longest
    // single task, is found as soon as its bands are in, while other planes
    // are still being read. Work is taken in this order, so every band is
    // taken before the attractor that waits for it, and a thread that waits
    // never holds a band back.
    const auto planes = static_cast<size_t>(planeCount);
    std::vector<size_t> order; // a band's task index, or tasks.size() + plane
    for (size_t p = 0; p < planes; ++p) {
        for (size_t i = 0; i < tasks.size(); ++i)
            if (tasks[i].plane == p) order.push_back(i);
        order.push_back(tasks.size() + p);
    }
    std::vector<std::vector<Leaf>> leaves(tasks.size());
    std::vector<std::vector<Coefficient>> coefficients(tasks.size());
    std::vector<char> bandOk(tasks.size(), 0), planeOk(planes, 0);
    std::vector<std::atomic<int>> unread(planes);
    for (const Task& t : tasks) ++unread[t.plane];
    const auto run = [&](int index) {
        const size_t i = order[static_cast<size_t>(index)];
        if (i < tasks.size()) {
            const Task& t = tasks[i];
            // Counted as read however the reading ends (it may throw).
            struct Done {
                std::atomic<int>& count;
                ~Done() { --count; }
            } done{unread[t.plane]};
            bandOk[i] = readBand(streams[i], code.planes[t.plane].geometry,
                                 t.plane == 0 ? h.luma : h.chroma, t.band, t.bands, maxLeaves,
                                 leaves[i], coefficients[i]);
            return;
        }
        const size_t p = i - tasks.size();
        while (unread[p] > 0) std::this_thread::yield();
        std::vector<Leaf>& all = code.planes[p].leaves;
        std::vector<Coefficient>& allCoefficients = code.planes[p].coefficients;
        size_t total = 0, totalCoefficients = 0;
        for (size_t b = 0; b < tasks.size(); ++b)
            if (tasks[b].plane == p) {
                total += leaves[b].size();
                totalCoefficients += coefficients[b].size();
            }
        all.reserve(std::min(total, maxLeaves));
        allCoefficients.reserve(totalCoefficients);
        for (size_t b = 0; b < tasks.size(); ++b) {
            if (tasks[b].plane != p) continue;
            if (!bandOk[b] || leaves[b].size() > maxLeaves - all.size()) return;
            // A band counts its leaves' coefficients from its own start.
            const auto before = static_cast<uint32_t>(allCoefficients.size());
            for (Leaf& leaf : leaves[b]) leaf.firstCoefficient += before;
            all.insert(all.end(), leaves[b].begin(), leaves[b].end());
            allCoefficients.insert(allCoefficients.end(), coefficients[b].begin(),
                                   coefficients[b].end());
        }
        baseAttractor(code.planes[p], p == 0 ? h.luma : h.chroma, code.base[p]);
        planeOk[p] = 1;
    };
    parallelFor(static_cast<int>(order.size()), threadsFor(limits), run);
    for (char ok : planeOk)
        if (!ok) return "image data damaged";
    return {};
}

} // namespace

std::string parseFif(std::span<const uint8_t> data, FifCode& code, const DecodeLimits& limits) {
    try {
        return parseUnguarded(data, code, limits);
    } catch (const std::bad_alloc&) {
        return "not enough memory to decode the image";
    }
}

std::string decodeFif(std::span<const uint8_t> data, int width, int height, RgbImage& out,
                      const DecodeLimits& limits) {
    FifCode code;
    if (std::string e = parseFif(data, code, limits); !e.empty()) return e;
    std::string e = renderFif(code, width, height, out, limits);
    for (Samples& plane : code.base) SamplePool::give(std::move(plane));
    return e;
}

namespace {

// The planes of a picture rendered at one scale: luminance `yw` samples a
// row, chrominance (when there is some) `cw` x `ch`.
struct RenderedPlanes {
    const Samples &y, &cb, &cr;
    int yw, cw, ch;
};

// A pixel's three bytes as the first three of a word in memory.
uint32_t wordOf(uint32_t red, uint32_t green, uint32_t blue) {
    return std::endian::native == std::endian::little ? red | green << 8 | blue << 16
                                                      : red << 24 | green << 16 | blue << 8;
}

#if defined(__SSE2__)
// The words of four pixels (on a little-endian machine) from their channels
// before rounding. The saturating packs clamp to 0 .. 255 on the way to
// bytes, which the compiler's own vectors of wordOf(byteOf(..)) spend most
// of their instructions on; the bytes are the same.
__m128i wordsOf(__m128 red, __m128 green, __m128 blue) {
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i r = _mm_cvttps_epi32(_mm_add_ps(red, half));
    const __m128i g = _mm_cvttps_epi32(_mm_add_ps(green, half));
    const __m128i b = _mm_cvttps_epi32(_mm_add_ps(blue, half));
    // r0..r3 g0..g3 b0..b3, then r0 g0 b0 0 r1 g1 b1 0 ...
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r, g), _mm_packs_epi32(b, b));
    const __m128i rg = _mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 4));
    const __m128i b0 = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 8), _mm_setzero_si128());
    return _mm_unpacklo_epi16(rg, b0);
}
#endif

// A row of pixel words to three bytes a pixel: each word is stored at its
// pixel, the next pixel overwriting its fourth byte.
void storePixels(const std::vector<uint32_t>& words, uint8_t* o) {
    const size_t last = words.size() - 1;
    for (size_t c = 0; c < last; ++c) std::memcpy(o + 3 * c, &words[c], 4);
    uint8_t tail[4];
    std::memcpy(tail, &words[last], 4);
    std::memcpy(o + 3 * last, tail, 3);
}

// Rows r0 .. r1 - 1 of a grey picture `width` pixels wide into `rgb`.
void greyToRgb(const RenderedPlanes& p, int width, int r0, int r1, uint8_t* rgb) {
    std::vector<uint32_t> words(static_cast<size_t>(width));
    for (int r = r0; r < r1; ++r) {
        const float* src = &p.y[static_cast<size_t>(r) * p.yw];
        int c = 0;
#if defined(__SSE2__)
        if constexpr (std::endian::native == std::endian::little)
            for (; c + 4 <= width; c += 4) {
                const __m128 l = _mm_loadu_ps(src + c);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(&words[static_cast<size_t>(c)]),
                                 wordsOf(l, l, l));
            }
#endif
        for (; c < width; ++c) {
            const auto b = static_cast<uint32_t>(byteOf(src[c]));
            words[static_cast<size_t>(c)] = wordOf(b, b, b);
        }
        storePixels(words, rgb + static_cast<size_t>(r) * width * 3);
    }
}

// Rows r0 .. r1 - 1 of a colour picture `width` pixels wide into `rgb`.
// Chrominance sample i is centred between pixels 2i and 2i + 1, so pixel x
// lies at (x - 0.5) / 2 in chrominance samples: an even pixel 2i takes 3/4
// of sample i and 1/4 of sample i - 1, an odd one 2i + 1 3/4 of sample i
// and 1/4 of sample i + 1, the edge samples repeated beyond the plane. Rows
// likewise.
void colourToRgb(const RenderedPlanes& p, int width, int r0, int r1, uint8_t* rgb) {
    const int cw = p.cw;
    // A row of chrominance samples between copies of its edge samples.
    std::vector<float> rowU(static_cast<size_t>(cw) + 2), rowV(rowU.size());
    std::vector<float> pixU(static_cast<size_t>(width) + 1), pixV(pixU.size());
    std::vector<uint32_t> words(static_cast<size_t>(width));
    const auto widen = [width](const float* in, float* o) {
        // in[-1] and in[cw] are the repeated edge samples.
        for (int i = 0; 2 * i < width; ++i) {
            o[2 * i] = in[i - 1] + (in[i] - in[i - 1]) * 0.75f;
            o[2 * i + 1] = in[i] + (in[i + 1] - in[i]) * 0.25f;
        }
    };
    for (int r = r0; r < r1; ++r) {
        const float sy = std::clamp((r - 0.5f) / 2.0f, 0.0f, static_cast<float>(p.ch - 1));
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, p.ch - 1);
        const float wy = sy - static_cast<float>(y0);
        const float* u0 = &p.cb[static_cast<size_t>(y0) * cw];
        const float* u1 = &p.cb[static_cast<size_t>(y1) * cw];
        const float* v0 = &p.cr[static_cast<size_t>(y0) * cw];
        const float* v1 = &p.cr[static_cast<size_t>(y1) * cw];
        float* u = rowU.data() + 1;
        float* v = rowV.data() + 1;
        for (int c = 0; c < cw; ++c) {
            u[c] = u0[c] + (u1[c] - u0[c]) * wy - 128.0f;
            v[c] = v0[c] + (v1[c] - v0[c]) * wy - 128.0f;
        }
        u[-1] = u[0];
        v[-1] = v[0];
        u[cw] = u[cw - 1];
        v[cw] = v[cw - 1];
        widen(u, pixU.data());
        widen(v, pixV.data());
        const float* lum = &p.y[static_cast<size_t>(r) * p.yw];
        int c = 0;
#if defined(__SSE2__)
        if constexpr (std::endian::native == std::endian::little)
            for (; c + 4 <= width; c += 4) {
                const __m128 l = _mm_loadu_ps(lum + c);
                const __m128 pu = _mm_loadu_ps(pixU.data() + c);
                const __m128 pv = _mm_loadu_ps(pixV.data() + c);
                const __m128 red = _mm_add_ps(l, _mm_mul_ps(_mm_set1_ps(1.402f), pv));
                const __m128 green =
                    _mm_sub_ps(_mm_sub_ps(l, _mm_mul_ps(_mm_set1_ps(0.344136f), pu)),
                               _mm_mul_ps(_mm_set1_ps(0.714136f), pv));
                const __m128 blue = _mm_add_ps(l, _mm_mul_ps(_mm_set1_ps(1.772f), pu));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(&words[static_cast<size_t>(c)]),
                                 wordsOf(red, green, blue));
            }
#endif
        for (; c < width; ++c) {
            const float l = lum[c], pu = pixU[static_cast<size_t>(c)],
                        pv = pixV[static_cast<size_t>(c)];
            words[static_cast<size_t>(c)] =
                wordOf(static_cast<uint32_t>(byteOf(l + 1.402f * pv)),
                       static_cast<uint32_t>(byteOf(l - 0.344136f * pu - 0.714136f * pv)),
                       static_cast<uint32_t>(byteOf(l + 1.772f * pu)));
        }
        storePixels(words, rgb + static_cast<size_t>(r) * width * 3);
    }
}

std::string renderUnguarded(const FifCode& code, int width, int height, RgbImage& out,
                            const DecodeLimits& limits) {
    const FifHeader& h = code.header;
    if (code.planes.empty()) return "no image";
    if (width == 0 && height == 0) {
        width = h.width;
        height = h.height;
    }
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension ||
        int64_t{width} * height > limits.maxPixels)
        return "requested size out of bounds";

    // The power-of-two scale to render at: the smallest not below the
    // request, half size being the smallest rendered.
    int e = -1;
    const auto at = [&](int v, int ex) { return ex >= 0 ? v << ex : v >> -ex; };
    while (e < 3 && (at(h.width, e) < width || at(h.height, e) < height)) ++e;
    if (at(h.width, -1) < 1 || at(h.height, -1) < 1) e = std::max(e, 0);
    // Never render beyond what the limits allow.
    const auto padded = [&](int v, int maxLog2, int ex) {
        const int b = 1 << maxLog2;
        return static_cast<int64_t>(at((v + b - 1) / b * b, ex));
    };
    while (e > 0 && padded(h.width, h.lumaMaxLog2, e) * padded(h.height, h.lumaMaxLog2, e) >
                        limits.maxPixels)
        --e;
    if (padded(h.width, h.lumaMaxLog2, e) * padded(h.height, h.lumaMaxLog2, e) > limits.maxPixels)
        return "image too large to decode";
    const auto& codes = code.planes;
    const size_t planeCount = codes.size();

    const int rw = std::max(1, at(h.width, e)), rh = std::max(1, at(h.height, e));
    // Straight into `out` (whose buffer a caller may reuse) unless the
    // request needs resampling.
    RgbImage resampled;
    RgbImage& rendered = rw == width && rh == height ? out : resampled;
    rendered.width = rw;
    rendered.height = rh;
    rendered.rgb.resize(static_cast<size_t>(rw) * rh * 3);
    Samples y, cb, cr;
    {
        // Luminance, four times the samples of either chrominance plane, in
        // two parts; then the chrominance planes, a task each.
        PlaneRender luma(codes[0], h.luma, code.base[0], e, y);
        parallelFor(planeCount == 1 ? 2 : 4, threadsFor(limits), [&](int task) {
            if (task < 2) return luma.part(task);
            Samples& plane = task == 2 ? cb : cr;
            renderPlane(codes[static_cast<size_t>(task) - 1], h.chroma,
                        code.base[static_cast<size_t>(task) - 1], e, plane);
        });
    }
    const RenderedPlanes planes{y,
                                cb,
                                cr,
                                at(codes[0].geometry.paddedWidth(), e),
                                planeCount == 1 ? 0 : at(codes[1].geometry.paddedWidth(), e),
                                planeCount == 1 ? 0 : at(codes[1].geometry.paddedHeight(), e)};
    // The conversion, in as many runs of rows as there are threads.
    const int runs = std::min(threadsFor(limits), rh);
    parallelFor(runs, runs, [&](int k) {
        const int r0 = k * rh / runs, r1 = (k + 1) * rh / runs;
        if (planeCount == 1)
            greyToRgb(planes, rw, r0, r1, rendered.rgb.data());
        else
            colourToRgb(planes, rw, r0, r1, rendered.rgb.data());
    });
    for (Samples* plane : {&y, &cb, &cr}) SamplePool::give(std::move(*plane));
    if (&rendered != &out) resample(rendered, out, width, height);
    return {};
}

} // namespace

std::string renderFif(const FifCode& code, int width, int height, RgbImage& out,
                      const DecodeLimits& limits) {
    try {
        return renderUnguarded(code, width, height, out, limits);
    } catch (const std::bad_alloc&) {
        return "not enough memory to decode the image";
    }
}

} // namespace mvx::fif
