// The source of a shown stream as its view speaks to it: made by the view's
// owner (the screen item, the member client, the host's controller) and
// shared with the view, which may ask it for a key frame at any time, from
// any of its threads (the feeder, the sink's opener and worker), and for as
// long as the view lives. When the owner goes it ends the source: nothing
// reaches the owner afterwards, and ending waits for a call in progress on
// another thread (a call in progress on the ending thread itself, which is
// ending the source from inside it, is not waited for).
//
// Threads: any. `m_mutex` guards the count of calls in progress and the
// ended flag; calls run without it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "viewdeck_export.h"

class VIEWDECK_EXPORT StreamSource {
public:
    // `requestKeyFrame` sends one key-frame request to the stream's sender.
    StreamSource(std::string uuid, std::function<void()> requestKeyFrame);
    virtual ~StreamSource() = default;
    StreamSource(const StreamSource&) = delete;
    StreamSource& operator=(const StreamSource&) = delete;

    // The uuid of the stream's sender (for the log).
    const std::string& Uuid() const { return m_uuid; }
    // One key-frame request, unless the source ended.
    void RequestKeyFrame();
    // Runs `call` (which reaches the owner) unless the source ended; false
    // when it did not run.
    bool Run(const std::function<void()>& call);
    // From now on nothing reaches the owner. The owner, when it goes.
    void End();

private:
    const std::string m_uuid;
    const std::function<void()> m_requestKeyFrame;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_calls = 0;  // under m_mutex; in progress, on any thread
    bool m_ended = false;  // under m_mutex
};
