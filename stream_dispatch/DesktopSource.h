// What the desktop stream dispatcher needs of a stream source: start, stop,
// key-frame requests and one output call-back that gets every encoded access
// unit. The receiver's own is the screen video source of the capture
// library; tests and benchmarks give the dispatcher sources of their own.
//
// Threads: Start, Stop and SetOutput come from the dispatcher under its
// control lock; RequestKeyFrame from any thread, also from inside the output
// call-back. The output call-back runs on the source's own output thread,
// never after Stop has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "avhub_export.h"
#include "videosource/pipeline/ScreenVideoSource.h"

namespace Avhub {

// One encoded access unit (Annex B); the bytes are valid only during the
// call. The capture library's own record, so that its frames pass unchanged.
using DesktopFrame = VFrame;

class AVHUB_EXPORT DesktopSource {
public:
    using Output = std::function<void(const DesktopFrame&)>;

    virtual ~DesktopSource();
    // True when the stream runs (frames will come).
    virtual bool Start() = 0;
    // Returns after the last output call-back has returned.
    virtual void Stop() = 0;
    // A later frame is encoded as a key frame (IDR, SPS and PPS before it).
    virtual void RequestKeyFrame() = 0;
    virtual void SetOutput(Output output) = 0;
};

// The primary screen, captured and encoded by the capture library's exported
// screen video source.
AVHUB_EXPORT std::unique_ptr<DesktopSource> CreateScreenDesktopSource();

}  // namespace Avhub
