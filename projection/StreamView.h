// What a window that shows one compressed video stream (a projecting
// sender's, or a screen group's) needs besides its own widgets: the video
// sink drawing into the window's video frame, the one backlog of frames that
// came before the sink could take them, the feed loop, the render area and
// the key-frame requests to the stream's source.
//
// Open policy: the sink is made and opened on a short-lived thread of its
// own (its GL set-up takes tens of milliseconds; the GUI thread and the
// feeder do not wait for it). Until it is open, frames are kept from their
// latest key frame and decoded the moment it opens, so the first picture
// needs no second key frame from a source that sends one only on request;
// only the newest of their pictures is drawn.
// After a sink that failed to open, and while closing, frames are dropped.
// A unit without a picture (parameter sets in a packet of their own) is
// joined to the front of the unit after it.
// Empty frames are never fed. A full sink makes the feeder wait, without
// spinning, for room; that pushes back on the source, and closing ends it.
// A view fed beside others (the host's view of a share it relays to the
// group) waits at most kFullSinkWait for room for a frame, then drops
// (SetDropWhenFull): the frame that finds no room and every frame after it
// up to the next key frame, which the source is asked for once the sink has
// room again (not while it stays full: the others pay for each key frame),
// so a sink that stalls holds up nobody else for long. A far link hands over a round
// trip's frames at once, more than the sink holds; a sink that works takes
// each of them well within that wait.
//
// Key frames: while the decoder has had no key frame (frames came without
// one), and after each decoding error, the stream's source is asked for one,
// at most every kKeyFrameRequestInterval. The source is shared with the
// view's owner, which ends it when it goes (StreamSource.h), so a request
// from any of the view's threads is safe for as long as the view lives.
//
// Threads: Open, Close and the destructor on the GUI thread; Feed on one
// feeding thread at a time (the stream's worker); BeginClose,
// SetAspectRatioMode, IsOpen and RenderArea on any thread;
// OnRenderAreaChangedNotify on the sink's worker. `m_feedMutex` guards the
// sink, its state and the backlog, and serialises every call into the sink
// that queues work (TryFeedData, ForceFeedData, Close); the sink's Open runs
// outside it. The render area has a lock of its own (`m_areaMutex`): the
// sink's worker must never wait for the feeder, which may be waiting for
// room in that worker's queue. The key-frame request runs under the
// limiter's lock only, never under the feed mutex. A ratio switch takes
// only `m_ratioMutex`, which Close takes before it frees the sink, so the
// switch never waits for a feeder and never reaches a freed sink. Lock
// order: feed mutex, then ratio mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "projection/KeyFrameBacklog.h"
#include "projection/StreamSource.h"
#include "videosink/VidsinkApi.h"
#include "viewdeck_export.h"

class VIEWDECK_EXPORT StreamView {
public:
    static constexpr std::chrono::milliseconds kKeyFrameRequestInterval = KeyFrameRequestLimiter::kInterval;
    // How long a feeder waiting for room in the sink goes without looking at
    // the closing flag; bounds how long closing waits for the feeder.
    static constexpr uint32_t kClosingRecheckMs = 20;
    // How long a view fed beside others waits for room for one frame before
    // it drops (see above): some frames' decoding on a busy machine.
    static constexpr std::chrono::milliseconds kFullSinkWait{250};

    StreamView() = default;
    ~StreamView();
    StreamView(const StreamView&) = delete;
    StreamView& operator=(const StreamView&) = delete;

    // Where key-frame requests go (nowhere until set). Any thread.
    void SetSource(std::shared_ptr<StreamSource> source);
    // Makes and opens the sink on the native window `windowId` (on the X
    // display of this thread's $DISPLAY), on a thread of its own. The first
    // call since construction or Close acts. GUI thread.
    void Open(uint32_t windowId);
    // One compressed frame: kept, fed (waiting for room) or dropped, see above.
    void Feed(const uint8_t* data, size_t size);
    // A full sink drops rather than waits beyond kFullSinkWait (see above).
    // Before the first Feed.
    void SetDropWhenFull(bool drop) { m_dropWhenFull.store(drop); }
    // A feeder waiting for room gives up now, and frames are dropped until
    // Close. Any thread.
    void BeginClose();
    // Waits for an opener, closes and frees the sink and clears the render
    // area; frames are kept again afterwards, for the next Open. GUI thread.
    void Close();

    void SetAspectRatioMode(VskAspectRatioMode mode);
    bool IsOpen();
    VskRect RenderArea();
    // The sink's render-area call-back: logged and stored.
    void OnRenderAreaChangedNotify(VskRect area);

private:
    enum class SinkState { None, Opening, Open, Failed };

    void OpenOn(uint32_t windowId, const std::string& display);
    void RequestKeyFrame(const char* why);

    std::atomic<bool> m_closing{false};
    std::thread m_opener;  // started and joined on the GUI thread
    // The ratio mode asked for last; the sink, once open, for ratio switches
    // from any thread (null until then and from Close on).
    std::mutex m_ratioMutex;
    VskAspectRatioMode m_aspectMode = KeepVideoRatio;  // under m_ratioMutex
    VidsinkApi* m_readySink = nullptr;                 // under m_ratioMutex

    std::mutex m_feedMutex;
    std::unique_ptr<VidsinkApi> m_sink;          // under m_feedMutex
    SinkState m_state = SinkState::None;         // under m_feedMutex
    KeyFrameBacklog m_backlog;                   // under m_feedMutex
    PictureJoiner m_joiner;                      // under m_feedMutex
    bool m_keyFrameFed = false;                  // under m_feedMutex; since the sink opened
    std::atomic<bool> m_dropWhenFull{false};
    bool m_droppingToKey = false;                // under m_feedMutex: a full sink dropped a frame

    std::mutex m_requestMutex;
    std::shared_ptr<StreamSource> m_source;  // under m_requestMutex
    KeyFrameRequestLimiter m_limiter;  // under m_requestMutex

    std::mutex m_areaMutex;
    VskRect m_renderArea;  // under m_areaMutex
};
