/*
 * Fits a picture into a window at a chosen aspect ratio, centred on the axis with room left, and
 * tests for environment variables.
 */
#include "videosink/VideoFrame.h"

#include <cstdlib>

namespace videosink {

Image::~Image() = default;

bool EnvironmentHas(const char* name)
{
    // A variable set to an empty value still counts.
    return std::getenv(name) != nullptr;
}

Rect FitRenderRect(const Rect& frame, const Rect& window, int32_t mode)
{
    const uint32_t fw = static_cast<uint32_t>(frame.width), fh = static_cast<uint32_t>(frame.height);
    const uint32_t ww = static_cast<uint32_t>(window.width), wh = static_cast<uint32_t>(window.height);
    if (fw == 0 || fh == 0 || ww == 0 || wh == 0)
        return {};
    uint32_t a = fw, b = fh;
    if (mode == 1) {
        a = 16;
        b = 9;
    } else if (mode == 2) {
        a = ww;
        b = wh;
    }
    // 64-bit products: a 4K picture ratio times a large window would wrap 32 bits.
    const uint64_t lhs = static_cast<uint64_t>(wh) * a, rhs = static_cast<uint64_t>(ww) * b;
    // The window is wider than the ratio: full height, bars left and right. For 16:9 in 2000x1000,
    // 16000 < 18000 gives width 1777 and x 111.
    if (lhs < rhs) {
        const auto w = static_cast<int32_t>(lhs / b);
        return {(static_cast<int32_t>(ww) - w) / 2, 0, w, static_cast<int32_t>(wh)};
    }
    // Mode 2 makes both products equal, so the height comes out as the whole window.
    const auto h = static_cast<int32_t>(rhs / a);
    return {0, (static_cast<int32_t>(wh) - h) / 2, static_cast<int32_t>(ww), h};
}

}  // namespace videosink
