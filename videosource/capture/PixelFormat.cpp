/*
 * Computes how a picture of a given fourcc lies in memory, translates fourccs and rotations to and
 * from DXGI and x264 numbers, and does the geometry of rotated, clipped and scaled pictures. The
 * layout functions build on each other: the row size from CalcLinesize goes, with the height,
 * through CalcLinesizes and CalcLinecounts into CalcPlaneSizes and CalcDataSize, so a new format
 * needs a case in each switch. Rotations are counted in quarter turns from 0 to 3. The only shared
 * data are the constant tables.
 */
#include "videosource/capture/PixelFormat.h"

#include <algorithm>
#include <map>

#include "videosource/capture/Log.h"

namespace videosource {

namespace {

// Built during library load, read-only afterwards.
const std::map<uint32_t, Fourcc> kDxgiFormatToFourcc = {
    {DXGI_FORMAT_B8G8R8A8_UNORM, kFourccBGRA},
    {DXGI_FORMAT_YUY2, kFourccYUY2},
    {DXGI_FORMAT_NV12, kFourccNV12},
    {DXGI_FORMAT_AYUV, kFourccAYUV},
};
// Two keys map to 0 turns, so the way back has to choose between them; see
// QuarterTurnsToDxgiRotation.
const std::map<uint32_t, int> kDxgiRotationToTurns = {
    {DXGI_MODE_ROTATION_UNSPECIFIED, 0}, {DXGI_MODE_ROTATION_IDENTITY, 0}, {DXGI_MODE_ROTATION_ROTATE90, 1},
    {DXGI_MODE_ROTATION_ROTATE180, 2},   {DXGI_MODE_ROTATION_ROTATE270, 3},
};
// x264's X264_CSP_NV12, X264_CSP_YUYV, X264_CSP_I444.
const std::map<Fourcc, int> kFourccToX264Csp = {
    {kFourccNV12, 4},
    {kFourccYUY2, 9},
    {kFourccI444, 12},
};

}  // namespace

// The lowest byte becomes the first character: 0x3231564E gives "NV12".
std::string FourccToString(Fourcc fourcc)
{
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    return text;
}

// Bytes in one row of the first plane. The result must fit 16 bits, so a format of 4 bytes per
// pixel takes a rounded width of at most 16383.
uint16_t CalcLinesize(uint32_t width, uint8_t alignment, Fourcc fourcc)
{
    const uint32_t align = alignment == 0 ? 1 : alignment;
    // The mask works only for powers of two; 0 was turned into 1, meaning no rounding. Alignment
    // counts pixels, since the bytes per pixel come in afterwards: 1366 aligned to 16 gives 1376,
    // and 5504 bytes for BGRA.
    const uint32_t rounded = (width + align - 1) & ~(align - 1);
    switch (fourcc) {
    case kFourccNV12:
    case kFourccI444: return static_cast<uint16_t>(rounded);
    case kFourccYUY2: return static_cast<uint16_t>(rounded * 2);
    case kFourccBGRA:
    case kFourccAYUV: return static_cast<uint16_t>(rounded * 4);
    // One bit per pixel, and the division drops a remainder: an alignment of 8 makes 1366 into
    // 1368 pixels, 171 bytes, so the last pixels keep their byte.
    case kFourccMONO: return static_cast<uint16_t>(rounded / 8);
    default: VS_LOGC("CalcLinesize", "Unsupported"); return 0;
    }
}

Planes16 CalcLinesizes(uint16_t linesize, Fourcc fourcc)
{
    switch (fourcc) {
    case kFourccNV12:
    // The second NV12 plane has half as many chroma samples across but two of them interleaved, so
    // its rows are as long as the luma rows.
    case kFourccMONO: return {linesize, linesize, 0, 0};
    case kFourccYUY2:
    case kFourccBGRA:
    case kFourccAYUV: return {linesize, 0, 0, 0};
    case kFourccI444: return {linesize, linesize, linesize, 0};
    default: VS_LOGC("CalcLinesizes", "Not support"); return {0, 0, 0, 0};
    }
}

Planes16 CalcLinecounts(uint16_t height, Fourcc fourcc)
{
    switch (fourcc) {
    // Chroma has one row for two luma rows, rounded down: a height of 1081 gives 540.
    case kFourccNV12: return {height, static_cast<uint16_t>(height / 2), 0, 0};
    case kFourccYUY2:
    case kFourccBGRA:
    case kFourccAYUV: return {height, 0, 0, 0};
    case kFourccI444: return {height, height, height, 0};
    case kFourccMONO: return {height, height, 0, 0};
    default: VS_LOGC("CalcLinecounts", "Not support"); return {0, 0, 0, 0};
    }
}

// Row bytes times row count for each plane; unused planes come out as 0. NV12 with linesize 1920
// and height 1080 gives 2073600 and 1920 * 540 = 1036800, which CalcDataSize adds up to 3110400.
PlaneSizes CalcPlaneSizes(uint16_t linesize, uint16_t height, Fourcc fourcc)
{
    const Planes16 sizes = CalcLinesizes(linesize, fourcc);
    const Planes16 counts = CalcLinecounts(height, fourcc);
    PlaneSizes result{};
    for (int i = 0; i < 4; ++i)
        result[i] = static_cast<uint32_t>(sizes[i]) * counts[i];
    return result;
}

uint32_t CalcDataSize(uint16_t linesize, uint16_t height, Fourcc fourcc)
{
    const PlaneSizes sizes = CalcPlaneSizes(linesize, height, fourcc);
    return sizes[0] + sizes[1] + sizes[2] + sizes[3];
}

// Bits per unit of each plane, which is not always one pixel: 16 for NV12 chroma is a U and V
// pair, and 32 for YUY2 is a group of two pixels.
Planes16 GetPlaneBits(Fourcc fourcc)
{
    switch (fourcc) {
    case kFourccNV12: return {8, 16, 0, 0};
    case kFourccYUY2:
    case kFourccBGRA:
    case kFourccAYUV: return {32, 0, 0, 0};
    case kFourccI444: return {8, 8, 8, 0};
    case kFourccMONO: return {1, 1, 0, 0};
    default: return {0, 0, 0, 0};
    }
}

// This lookup and the next two throw std::out_of_range for a value missing from the table, unlike
// the reverse lookups below, which return a default.
Fourcc DxgiFormatToFourcc(uint32_t format) { return kDxgiFormatToFourcc.at(format); }
int DxgiRotationToQuarterTurns(uint32_t rotation) { return kDxgiRotationToTurns.at(rotation); }
int FourccToX264Csp(Fourcc fourcc) { return kFourccToX264Csp.at(fourcc); }

uint32_t FourccToDxgiFormat(Fourcc fourcc)
{
    for (const auto& [format, value] : kDxgiFormatToFourcc)
        if (value == fourcc)
            return format;
    return DXGI_FORMAT_UNKNOWN;
}

uint32_t QuarterTurnsToDxgiRotation(int turns)
{
    // The map is ordered by key, so for 0 turns the scan meets UNSPECIFIED first; it is replaced
    // because IDENTITY states the same rotation explicitly.
    for (const auto& [rotation, value] : kDxgiRotationToTurns)
        if (value == turns)
            return rotation == DXGI_MODE_ROTATION_UNSPECIFIED ? DXGI_MODE_ROTATION_IDENTITY : rotation;
    return DXGI_MODE_ROTATION_IDENTITY;
}

Resolution RotateSize(int32_t width, int32_t height, int turns)
{
    switch (turns) {
    case 0:
    case 2: return {width, height};
    case 1:
    case 3: return {height, width};
    default: return {0, 0};
    }
}

// Width and height are those before the turn, and one turn is counter-clockwise with y pointing
// down: in a 1920x1080 picture, (0, 0) goes to (0, 1919), the bottom left corner. The -1 is there
// because the last pixel has index width - 1.
Point RotatePoint(int32_t x, int32_t y, int32_t width, int32_t height, int turns)
{
    switch (turns) {
    case 0: return {x, y};
    case 1: return {y, width - 1 - x};
    case 2: return {width - 1 - x, height - 1 - y};
    case 3: return {height - 1 - y, x};
    default: return {0, 0};
    }
}

// Same turns as RotatePoint, but without the -1, since x + width is already one past the last
// pixel. In a 100x50 picture, {10, 5, 20, 8} turned once becomes {5, 100 - 10 - 20 = 70, 8, 20}.
Rect RotateRect(const Rect& r, int32_t width, int32_t height, int turns)
{
    switch (turns) {
    case 0: return r;
    case 1: return {r.y, width - r.x - r.width, r.height, r.width};
    case 2: return {width - r.x - r.width, height - r.y - r.height, r.width, r.height};
    case 3: return {height - r.y - r.height, r.x, r.height, r.width};
    default: return {0, 0, 0, 0};
    }
}

Rect IntersectRect(const Rect& a, const Rect& b)
{
    // 64-bit sums: rectangles near the 32-bit limits must not wrap.
    const int64_t ar = int64_t{a.x} + a.width, ab = int64_t{a.y} + a.height;
    const int64_t br = int64_t{b.x} + b.width, bb = int64_t{b.y} + b.height;
    // Equality counts as meeting, so rectangles that only touch give an empty result with a
    // position: {0, 0, 10, 10} and {10, 0, 5, 5} give {10, 0, 0, 5}. Test width and height for
    // emptiness, not the whole rectangle against zeros.
    if (ar >= b.x && ab >= b.y && br >= a.x && bb >= a.y) {
        const int32_t x = std::max(a.x, b.x);
        const int32_t y = std::max(a.y, b.y);
        return {x, y, static_cast<int32_t>(std::min(ar, br) - x), static_cast<int32_t>(std::min(ab, bb) - y)};
    }
    return {0, 0, 0, 0};
}

uint8_t BlendByte(uint8_t dst, uint8_t src, uint8_t alpha)
{
    if (alpha == 255)
        return src;
    if (alpha == 0)
        return dst;
    // Truncates: dst 100, src 200, alpha 128 gives 38300 / 255 = 150. The two shortcuts above
    // return what this formula would.
    return static_cast<uint8_t>(((255u - alpha) * dst + alpha * static_cast<unsigned>(src)) / 255u);
}

// Overlap divided by union for two sizes laid on the same corner: 1920x1080 and 1280x720 give
// 921600 / 2073600, about 0.44. The products are taken in float because they could pass 32 bits.
float CalcIou(uint32_t w1, uint32_t h1, uint32_t w2, uint32_t h2)
{
    const float i = static_cast<float>(std::min(w1, w2)) * static_cast<float>(std::min(h1, h2));
    const float u = static_cast<float>(w1) * h1 + static_cast<float>(w2) * h2 - i;
    return u > 0 ? i / u : 0.0f;
}

float AspectSimilarity(uint32_t w1, uint32_t h1, uint32_t w2, uint32_t h2)
{
    if (h1 == 0 || h2 == 0)
        return 0.0f;
    const float a = static_cast<float>(w1) / static_cast<float>(h1);
    const float b = static_cast<float>(w2) / static_cast<float>(h2);
    // Smaller over larger keeps the result between 0 and 1 whichever size comes first: 4:3 against
    // 16:9 gives 0.75.
    const float hi = std::max(a, b);
    return hi > 0 ? std::min(a, b) / hi : 0.0f;
}

bool IsSameAspectRatio(uint32_t w1, uint32_t h1, uint32_t w2, uint32_t h2)
{
    // Leaves room for sizes rounded to whole pixels: 1366x768 counts as 16:9 (about 0.9995),
    // 1360x768 does not (about 0.996).
    return AspectSimilarity(w1, h1, w2, h2) >= 0.999f;
}

namespace {
// Negative sizes are treated as 0: they cannot be scaled and must not wrap
// into huge unsigned values.
uint32_t NonNegative(int32_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); }
}  // namespace

Resolution SnapResolution(const Resolution& size, const Resolution& target, float threshold)
{
    Resolution result = size;
    if (target.width <= 0 || target.height <= 0 || size.width <= 0 || size.height <= 0)
        return result;
    if (AspectSimilarity(NonNegative(target.width), NonNegative(target.height), NonNegative(size.width),
                         NonNegative(size.height)) >= threshold) {
        // The width stays and only the height moves to the target's ratio, with the fraction cut
        // off: at threshold 0.99, 1280x718 against 1920x1080 becomes 1280x720.
        const float h = static_cast<float>(target.height) / static_cast<float>(target.width) *
                        static_cast<float>(size.width);
        result.height = static_cast<uint16_t>(static_cast<int32_t>(h));
    }
    return result;
}

Resolution ScaleToFit(const Resolution& size, const Resolution& max)
{
    const Resolution limit{static_cast<int32_t>(NonNegative(max.width)), static_cast<int32_t>(NonNegative(max.height))};
    // Never enlarges. This comes before the check for empty sizes, so a zero or negative size
    // already within the limit is returned as it is.
    if (limit.width >= size.width && limit.height >= size.height)
        return size;
    if (size.width <= 0 || size.height <= 0)
        return {0, 0};
    // The tighter side decides, so both fit: 1920x1200 into 1280x720 takes min(0.6, 0.667) and
    // gives 1152x720. A limit of 0 on either side gives {0, 0}.
    const float s = std::min(static_cast<float>(limit.height) / static_cast<float>(size.height),
                             static_cast<float>(limit.width) / static_cast<float>(size.width));
    return {static_cast<uint16_t>(static_cast<int32_t>(size.width * s + 0.5f)),
            static_cast<uint16_t>(static_cast<int32_t>(size.height * s + 0.5f))};
}

}  // namespace videosource
