#include "videosink/VideoFrame.h"

#include <algorithm>
#include <cmath>

namespace videosink {

YuvToRgb YuvToRgbCoefficients(YuvMatrix matrix, bool fullRange)
{
    // Luma weights of red and blue; green's follows from them.
    const double kr = matrix == YuvMatrix::Bt709 ? 0.2126 : 0.299;
    const double kb = matrix == YuvMatrix::Bt709 ? 0.0722 : 0.114;
    const double kg = 1.0 - kr - kb;
    // Limited range puts black at 16 and white at 235 (chroma 16-240 around
    // 128): those are stretched back to the full 0-255 here.
    const double yScale = fullRange ? 1.0 : 255.0 / 219.0;
    const double cScale = fullRange ? 1.0 : 255.0 / 224.0;
    const double yOffset = fullRange ? 0.0 : 16.0 / 255.0;
    const double cOffset = 128.0 / 255.0;
    const double rv = 2.0 * (1.0 - kr) * cScale;
    const double gu = -2.0 * kb * (1.0 - kb) / kg * cScale;
    const double gv = -2.0 * kr * (1.0 - kr) / kg * cScale;
    const double bu = 2.0 * (1.0 - kb) * cScale;
    YuvToRgb c{};
    const double columns[9] = {yScale, yScale, yScale, 0.0, gu, bu, rv, gv, 0.0};
    for (int i = 0; i < 9; ++i)
        c.toRgb[i] = static_cast<float>(columns[i]);
    c.offset[0] = static_cast<float>(yOffset);
    c.offset[1] = c.offset[2] = static_cast<float>(cOffset);
    return c;
}

void I420ToRgb565(const VideoFrame& frame, uint8_t* out, size_t stride)
{
    // The same coefficients as the renderer's shader, in 16.16 fixed point on
    // 0-255 samples: libyuv's own BT.709 tables clip blue's chroma weight and
    // show saturated blue 14 levels dark.
    const YuvToRgb c = YuvToRgbCoefficients(frame.matrix, frame.fullRange);
    int32_t m[9];
    for (int i = 0; i < 9; ++i)
        m[i] = static_cast<int32_t>(std::lround(c.toRgb[i] * 65536.0));
    const int32_t yOffset = static_cast<int32_t>(std::lround(c.offset[0] * 255.0));
    auto clamp = [](int32_t v) { return static_cast<uint32_t>(std::clamp((v + 32768) >> 16, 0, 255)); };
    for (uint32_t row = 0; row < frame.height; ++row) {
        const uint8_t* y = frame.y + static_cast<size_t>(row) * frame.stride_y;
        const uint8_t* u = frame.u + static_cast<size_t>(row / 2) * frame.stride_u;
        const uint8_t* v = frame.v + static_cast<size_t>(row / 2) * frame.stride_v;
        uint8_t* dst = out + static_cast<size_t>(row) * stride;
        for (uint32_t col = 0; col < frame.width; ++col) {
            const int32_t yy = y[col] - yOffset, uu = u[col / 2] - 128, vv = v[col / 2] - 128;
            const uint32_t r = clamp(m[0] * yy + m[6] * vv);
            const uint32_t g = clamp(m[1] * yy + m[4] * uu + m[7] * vv);
            const uint32_t b = clamp(m[2] * yy + m[5] * uu);
            const uint16_t p = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
            dst[2 * col] = static_cast<uint8_t>(p & 0xFF);
            dst[2 * col + 1] = static_cast<uint8_t>(p >> 8);
        }
    }
}

}  // namespace videosink
