// The video sink: one object per video window that turns a stream of
// compressed frames into pictures inside that native window (an X11 window
// id here), choosing a hardware or software decoder and renderer by priority.
//
// Calling order: construct; RegisterRenderAreaChangedNotify;
// RegisterDecodeErrorNotify (optional); SetAspectRatioMode;
// SetCodec ("h264", "h265", "vp8" or "i420"); SetWindowId; SetDisplayName
// (optional); Open; any number of TryFeedData (WaitForRoom, then retry a
// refused frame), ForceFeedData or ForceFeedFrames; Close; destroy.
//
// The sink shows the newest picture it has: frames that newer ones wait
// behind are decoded without being drawn.
//
// Threads: TryFeedData, ForceFeedData, ForceFeedFrames, WaitForRoom and Close use the feeding
// side of a single-producer queue, so the user never runs two of them at once
// (they may come from any thread, one at a time). SetCodec, SetWindowId,
// SetDisplayName and the Register calls come before Open, on the thread that calls
// Open. SetAspectRatioMode may come from any thread at any time. The
// render-area and decode-error call-backs run on the worker thread
// "VideoSinkDirector"; they must return quickly and must neither close nor
// destroy the object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vidsink_export.h"

struct VskRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// A picture as RGB565 (little-endian; blue bits 0-4, green 5-10, red 11-15),
// rows top to bottom, stride times height bytes; all 0 means no picture.
struct VIDSINK_EXPORT VskImage {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t stride = 0;
    std::vector<unsigned char> bytes;
    ~VskImage();
};

enum VskAspectRatioMode : int32_t {
    KeepVideoRatio = 0,  // the picture's own width:height ratio, bars fill the rest
    Ratio16To9 = 1,      // the largest centred 16:9 area
    FillWindow = 2,      // the whole client area
};

using VskRenderAreaCallback = std::function<void(VskRect)>;
using VskDecodeErrorCallback = std::function<void()>;

namespace videosink {

class VideoSinkDirector;
struct Rect;

// The layer between the facade and the director; not copyable (two
// controllers would share one director).
class VIDSINK_EXPORT Controller {
public:
    Controller();
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    void RegisterRenderAreaChangedNotify(VskRenderAreaCallback callback);
    void RegisterDecodeErrorNotify(VskDecodeErrorCallback callback);
    void SetAspectRatioMode(VskAspectRatioMode mode);
    void SetCodec(const std::string& codec);
    void SetWindowId(uint32_t windowId);
    void SetDisplayName(const std::string& name);
    bool Open();
    bool TryFeedData(const unsigned char* data, uint32_t size);
    uint32_t ForceFeedData(const unsigned char* data, uint32_t size);
    uint32_t ForceFeedFrames(std::vector<std::vector<uint8_t>> frames);
    bool WaitForRoom(uint32_t milliseconds);
    VskRect GetRenderArea();
    std::vector<std::string> GetSupportedCodecs() const;
    VskImage GrabImage();
    void Close();

private:
    void Init();
    void OnRectChangedNotify(const Rect& rect);  // on the worker thread

    std::unique_ptr<VideoSinkDirector> director_;
    VskRenderAreaCallback callback_;  // set before Open, read by the worker
};

}  // namespace videosink

class VIDSINK_EXPORT VidsinkApi {
public:
    VidsinkApi();
    // Closes first when open.
    ~VidsinkApi();
    VidsinkApi(const VidsinkApi&) = delete;
    VidsinkApi& operator=(const VidsinkApi&) = delete;

    // Keeps one renderer made ahead, in the background, for the next sink on
    // the calling thread's display (made again each time a sink takes it),
    // so that a new window's first picture waits for no GL set-up. It is made
    // for windows of the visual of `likeWindow` (0: the display's default);
    // a window of another visual makes it follow that one. A program that
    // calls it calls EndRendererAhead before it ends.
    static void KeepRendererAhead(uint32_t likeWindow = 0);
    static void EndRendererAhead();

    void RegisterRenderAreaChangedNotify(VskRenderAreaCallback callback);
    // Each time a decoding error drops pictures (they come back with the next
    // key frame that decodes cleanly): the time to ask the sender for one.
    void RegisterDecodeErrorNotify(VskDecodeErrorCallback callback);
    // 1 and 2 are kept, any other value means 0.
    void SetAspectRatioMode(VskAspectRatioMode mode);
    // Stored lower-cased.
    void SetCodec(const std::string& codec);
    void SetWindowId(uint32_t windowId);
    // The X display the window lives on ("" for none). Without it, Open reads
    // $DISPLAY on its calling thread; the worker never reads the environment.
    void SetDisplayName(const std::string& name);
    // Starts the worker and waits until it has tried to create a sink; true
    // when one was created (also at once when already open).
    bool Open();
    // False, and the frame is not taken, while more than 5 frames wait.
    bool TryFeedData(const unsigned char* data, uint32_t size);
    // Always queues; returns the number of frames waiting after it.
    uint32_t ForceFeedData(const unsigned char* data, uint32_t size);
    // Always queues frames kept while the sink was not open, oldest first:
    // each is decoded, and only the newest picture among them is drawn.
    // Returns the number of frames waiting after them.
    uint32_t ForceFeedFrames(std::vector<std::vector<uint8_t>> frames);
    // Waits, on the feeding thread, until TryFeedData would take a frame, at
    // most `milliseconds`; true when it would. Lets a feeder block instead of
    // retrying a refused frame in a loop.
    bool WaitForRoom(uint32_t milliseconds);
    // The last render area the worker recorded ({0,0,0,0} before the first).
    VskRect GetRenderArea();
    std::vector<std::string> GetSupportedCodecs() const;
    // The picture shown now, fetched by the worker; empty after 3 s without an answer.
    VskImage GrabImage();
    void Close();

    class VidsinkApiImpl;

private:
    std::unique_ptr<VidsinkApiImpl> impl_;
};
