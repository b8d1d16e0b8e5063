/*
 * Turns a codec name into the four-character code stored for the decoder, and logs and refuses the
 * presenter's request for a window.
 */
#include "videosink/QsvDecoder.h"

#include <map>

#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kDecoderCategory[] = "VIDEO_SINK::qsv_decoder";
const char kFrameCategory[] = "VIDEO_SINK::qsv_frame";

// The first character lands in the lowest byte: 'V', 'P', '8', ' ' gives 0x20385056.
constexpr uint32_t FourCc(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) | (static_cast<uint32_t>(c) << 16) |
           (static_cast<uint32_t>(d) << 24);
}

}  // namespace

bool QsvDecoder::Init(const std::string& codec)
{
    static const std::map<std::string, uint32_t> kCodecs = {
        {"h264", FourCc('A', 'V', 'C', ' ')}, {"h265", FourCc('H', 'E', 'V', 'C')}, {"vp8", FourCc('V', 'P', '8', ' ')}};
    // Matching is exact and case-sensitive, so "H264" is refused and codecId_ stays as it was.
    const auto found = kCodecs.find(codec);
    if (found == kCodecs.end())
        return false;
    codecId_ = found->second;
    (void)kDecoderCategory;
    return true;
}

bool QsvRenderer::Init(uint32_t windowId)
{
    windowId_ = windowId;
    VSK_INFO(kFrameCategory, "Init", "Window: {}", windowId);
    // MFX_ERR_DEVICE_FAILED: no Direct3D 11 device to create.
    VSK_ERROR(kFrameCategory, "CreateHWDevice", "Error({}) when {}", -17,
              "device_->Init(nullptr, 1, MSDKAdapter::GetNumber(mfx_session_))");
    return false;
}

}  // namespace videosink
