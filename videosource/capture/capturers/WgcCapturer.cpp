/*
 * Settles at construction whether Windows Graphics Capture competes with the other capturers, by
 * keeping or overwriting the base priority it hands to the shared Direct3D 11 builder.
 */
#include "videosource/capture/capturers/WgcCapturer.h"

#include "videosource/capture/Log.h"
#include "videosource/capture/capturers/WindowsVersion.h"

namespace videosource {

namespace {
constexpr uint32_t kMinimumBuild = 18362;

const OsVersion& ProcessVersion()
{
    static const OsVersion version = ReadOsVersion();  // read once per process
    return version;
}
}  // namespace

WgcCapturer::Builder::Builder() : D3D11Capturer::Builder("Windows Graphics Capture", 86)
{
    const OsVersion& v = ProcessVersion();
    // Version 10.0.17763 is refused by the build test; 10.0.18362 passes.
    if (v.major < 10 || v.build < kMinimumBuild) {
        VS_LOGI("Builder", "Current Windows version({}.{}.{}) do not support Windows.Graphics.Capture", v.major,
                v.minor, v.build);
        base_priority_ = -1;
    }
}

}  // namespace videosource
