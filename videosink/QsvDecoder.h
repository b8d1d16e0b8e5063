// The two halves of the Quick Sync sink. Without the Intel media runtime they
// hold only what does not need it: the decoder's codec table and the
// presenter's placement; the presenter's device creation reports the runtime
// as missing.
#pragma once

#include <cstdint>
#include <string>

#include "videosink/VideoSink.h"

namespace videosink {

class QsvDecoder {
public:
    // True for "h264", "h265" and "vp8" (the Media SDK's AVC, HEVC and VP8).
    bool Init(const std::string& codec);
    uint32_t CodecId() const { return codecId_; }

private:
    uint32_t codecId_ = 0;
};

class QsvRenderer {
public:
    // Fails: there is no Direct3D 11 device for the window on this platform.
    bool Init(uint32_t windowId);
    void SetAspectRatioMode(int32_t mode) { aspectMode_ = mode; }
    Rect GetRenderRect() const { return renderRect_; }

private:
    uint32_t windowId_ = 0;
    int32_t aspectMode_ = 0;
    Rect renderRect_;
};

}  // namespace videosink
