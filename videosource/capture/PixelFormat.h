// Pixel formats (FourCC codes), plane layouts, line sizes, the format and
// rotation tables, and the geometry helpers of pictures. All functions are
// pure and may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "videosource/pipeline/Options.h"

namespace videosource {

using Fourcc = uint32_t;

constexpr Fourcc MakeFourcc(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

inline constexpr Fourcc kFourccBGRA = MakeFourcc('B', 'G', 'R', 'A');
inline constexpr Fourcc kFourccYUY2 = MakeFourcc('Y', 'U', 'Y', '2');
inline constexpr Fourcc kFourccNV12 = MakeFourcc('N', 'V', '1', '2');
inline constexpr Fourcc kFourccAYUV = MakeFourcc('A', 'Y', 'U', 'V');
inline constexpr Fourcc kFourccI444 = MakeFourcc('I', '4', '4', '4');
inline constexpr Fourcc kFourccMONO = MakeFourcc('M', 'O', 'N', 'O');
inline constexpr Fourcc kFourccH264 = MakeFourcc('H', '2', '6', '4');
inline constexpr Fourcc kFourccH265 = MakeFourcc('H', '2', '6', '5');
inline constexpr Fourcc kFourccRAW0 = MakeFourcc('R', 'A', 'W', '0');

// The four letters, lowest byte first.
std::string FourccToString(Fourcc fourcc);

// DXGI values kept as numbers: the tables translate pictures of the device
// path, which this build describes but never creates.
enum DxgiFormat : uint32_t {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_AYUV = 100,
    DXGI_FORMAT_NV12 = 103,
    DXGI_FORMAT_YUY2 = 107,
};
enum DxgiModeRotation : uint32_t {
    DXGI_MODE_ROTATION_UNSPECIFIED = 0,
    DXGI_MODE_ROTATION_IDENTITY = 1,
    DXGI_MODE_ROTATION_ROTATE90 = 2,
    DXGI_MODE_ROTATION_ROTATE180 = 3,
    DXGI_MODE_ROTATION_ROTATE270 = 4,
};

using Planes16 = std::array<uint16_t, 4>;
using PlaneSizes = std::array<uint32_t, 4>;

struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    bool operator!=(const Rect& o) const { return !(*this == o); }
    bool IsZero() const { return x == 0 && y == 0 && width == 0 && height == 0; }
};

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

// Line size of plane 0; alignment in pixels (1: none). Unknown formats: 0 and
// a critical log line.
uint16_t CalcLinesize(uint32_t width, uint8_t alignment, Fourcc fourcc);
Planes16 CalcLinesizes(uint16_t linesize, Fourcc fourcc);
Planes16 CalcLinecounts(uint16_t height, Fourcc fourcc);
PlaneSizes CalcPlaneSizes(uint16_t linesize, uint16_t height, Fourcc fourcc);
uint32_t CalcDataSize(uint16_t linesize, uint16_t height, Fourcc fourcc);
Planes16 GetPlaneBits(Fourcc fourcc);

// Forward lookups take only the tables' keys (std::out_of_range otherwise).
Fourcc DxgiFormatToFourcc(uint32_t format);
int DxgiRotationToQuarterTurns(uint32_t rotation);
int FourccToX264Csp(Fourcc fourcc);
uint32_t FourccToDxgiFormat(Fourcc fourcc);
uint32_t QuarterTurnsToDxgiRotation(int turns);

Resolution RotateSize(int32_t width, int32_t height, int turns);
// (x, y) displayed in a W x H displayed picture -> position in the stored one.
Point RotatePoint(int32_t x, int32_t y, int32_t width, int32_t height, int turns);
Rect RotateRect(const Rect& rect, int32_t width, int32_t height, int turns);
Rect IntersectRect(const Rect& a, const Rect& b);
uint8_t BlendByte(uint8_t dst, uint8_t src, uint8_t alpha);

float CalcIou(uint32_t w1, uint32_t h1, uint32_t w2, uint32_t h2);
float AspectSimilarity(uint32_t w1, uint32_t h1, uint32_t w2, uint32_t h2);
bool IsSameAspectRatio(uint32_t w1, uint32_t h1, uint32_t w2, uint32_t h2);
Resolution SnapResolution(const Resolution& size, const Resolution& target, float threshold);
Resolution ScaleToFit(const Resolution& size, const Resolution& max);

}  // namespace videosource
