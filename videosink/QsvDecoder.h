// The two halves of the Quick Sync sink: the Media SDK decoder and the
// Direct3D 11 presenter. Both work on the sink's session, which never opens
// on this platform (QsvVideoSink::Init refuses), so neither half is ever
// made; each refuses as well.
#pragma once

#include <cstdint>
#include <string>

#include "videosink/VideoSink.h"

namespace videosink {

class QsvDecoder {
public:
    bool Init(const std::string&) { return false; }  // no session to decode on
};

class QsvRenderer {
public:
    bool Init(uint32_t) { return false; }  // no Direct3D 11 device for the window
    void SetAspectRatioMode(int32_t) {}
    Rect GetRenderRect() const { return {}; }
};

}  // namespace videosink
