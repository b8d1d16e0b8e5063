// The engine behind one video window: keeps the window's settings, takes
// compressed frames from the user's feeding thread through a bounded
// single-producer single-consumer queue, and runs one worker thread,
// "VideoSinkDirector", that selects a sink, feeds it every frame, re-presents
// the last picture every 50 ms when no frame arrives, serves picture grabs and
// reports changes of the render area.
//
// The worker shows the newest picture it has: when it takes a frame, the
// frames already waiting behind it (and the rest of a batch of kept frames)
// are decoded with it, and only the newest of their pictures is drawn, so a
// worker that fell behind catches up at once instead of showing the pictures
// it missed one by one. A worker that keeps up draws every picture.
//
// Threads: the producer (TryFeedData, ForceFeedData, Close; never two at once),
// the control thread (Init, setters, Open, GrabImage) and the worker (the only
// user of the sink, which it creates and destroys; it never reads the
// environment's display name, another thread may be changing it). SetAspectRatioMode,
// GetRenderArea and GetSupportedCodecs may come from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "videosink/VideoSink.h"

namespace videosink {

class VideoSinkFactory;

class VideoSinkDirector {
public:
    // Frames waiting beyond this make TryFeedData refuse (so at most 6 wait).
    static constexpr uint32_t kMaxWaitingFrames = 5;

    VideoSinkDirector();
    // For tests: a factory with other builders.
    explicit VideoSinkDirector(std::unique_ptr<VideoSinkFactory> factory);
    ~VideoSinkDirector();
    VideoSinkDirector(const VideoSinkDirector&) = delete;
    VideoSinkDirector& operator=(const VideoSinkDirector&) = delete;

    void Init(std::function<void(const Rect&)> rectCallback);
    // Before Open: called on the worker each time a decoding error drops pictures.
    void SetDecodeErrorCallback(std::function<void()> callback);
    void SetWindowId(uint32_t windowId);
    // The worker's X display; without it Open reads $DISPLAY on its own thread.
    void SetDisplayName(const std::string& name);
    void SetCodec(const std::string& codec);
    void SetAspectRatioMode(int32_t mode);
    // Starts the worker and waits until it has tried to create a sink.
    bool Open();
    bool TryFeedData(const uint8_t* data, uint32_t size);
    uint32_t ForceFeedData(const uint8_t* data, uint32_t size);
    // Queues frames kept while no sink could take them, oldest first: all are
    // decoded, and only the newest picture among them is drawn. Returns the
    // number of frames waiting after them.
    uint32_t ForceFeedFrames(std::vector<std::vector<uint8_t>> frames);
    // Producer: waits until TryFeedData would take a frame, at most
    // `milliseconds`; true when it would. Woken by the worker taking a frame.
    bool WaitForRoom(uint32_t milliseconds);
    void Close();
    Rect GetRenderArea();
    std::vector<std::string> GetSupportedCodecs();
    // Waits at most 3 seconds for the worker's answer; empty image otherwise.
    Image GrabImage();

    class VideoSinkDirectorImpl;

private:
    std::unique_ptr<VideoSinkDirectorImpl> impl_;
};

}  // namespace videosink
