// A video sink turns compressed frames into pictures in one native window.
// Sinks and their builders are chosen by priority (VideoSinkFactory); every
// operation of a sink runs on the director's worker thread "VideoSinkDirector".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vidsink_export.h"

namespace videosink {

struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

// A picture as 16-bit RGB565 (little-endian: blue bits 0-4, green 5-10, red
// 11-15), rows top to bottom; all 0 and no bytes means no picture.
struct VIDSINK_EXPORT Image {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t stride = 0;
    std::vector<uint8_t> bytes;
    ~Image();
};

class IVideoSink {
public:
    virtual ~IVideoSink() = default;
    // Prepares for the codec and the window; false when the sink cannot work there.
    virtual bool Init(const std::string& codec, uint32_t windowId) = 0;
    virtual void SetAspectRatioMode(int32_t mode) = 0;
    virtual Rect GetRenderRect() = 0;
    // Decodes one compressed frame and shows its picture (or, when it gave
    // none, the newest picture not shown yet); may take the bytes.
    virtual bool Render(std::vector<uint8_t>& frame) = 0;
    // Decodes one compressed frame that a newer one follows: its picture is
    // kept, not drawn, and is shown by the next Render or Refresh only when
    // no newer picture came by then. Sinks that cannot keep a picture back
    // show it.
    virtual bool Decode(std::vector<uint8_t>& frame) { return Render(frame); }
    // Shows the last picture again (the newest one, when one was kept back),
    // applying a changed window size or mode.
    virtual void Refresh() = 0;
    virtual Image FetchImage() = 0;
    // Called inside Render each time a decoding error drops pictures; sinks
    // whose decoder never drops any ignore it.
    virtual void SetDecodeErrorCallback(std::function<void()> callback) { (void)callback; }

    class IBuilder {
    public:
        virtual ~IBuilder() = default;
        virtual std::string Name() = 0;
        virtual std::vector<std::string> SupportedCodecs() = 0;
        // Order of trial; read on every call; negative: never tried.
        virtual int32_t Priority() = 0;
        // A sink whose Init succeeded, or null.
        virtual std::unique_ptr<IVideoSink> Create(const std::string& codec, uint32_t windowId) = 0;
    };
};

// Whether an environment variable exists, with any value (also empty).
bool EnvironmentHas(const char* name);

}  // namespace videosink
