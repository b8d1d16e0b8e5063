// The process-wide owner of the receiver's own desktop stream: one source,
// started on request while at least one consumer is registered, stopped when
// the last one leaves, every encoded access unit handed to each consumer in
// ascending key order.
//
// Threads and locks:
// - Registration and the control operations come from any thread. The table
//   of call-backs is guarded by the table mutex (Impl::m_mutex), which is
//   also held for the whole fan-out of one frame: an unregistration returns
//   only after the frame in progress has been delivered, so a call-back never
//   runs after its key was removed.
// - StartDispatch, StopDispatch and the stop that an emptying unregistration
//   makes are serialised under one control mutex (Impl::m_controlMutex),
//   taken before the table mutex and held across the source's Start or Stop:
//   a stop decided on an empty table can never overtake a later start.
// - Call-backs run on the source's output thread with the table mutex held.
//   A call-back that calls RejesterDataCallback, UnRejsterDataCallback,
//   StartDispatch or StopDispatch of the same dispatcher is refused with an
//   error line (it would deadlock); GenerateMainKey is allowed.
// - The key-frame limit's state is guarded by Impl::m_keyMutex, taken after
//   the table mutex when both are held.
// - GetEncoderWidth and GetEncoderHeight read atomics written on the output
//   thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "avhub_export.h"
#include "stream_dispatch/DesktopSource.h"

namespace Avhub {

// One encoded access unit: data, length in bytes, 32-bit timestamp in ms.
// The bytes belong to the source and are valid only during the call.
using DataCallback = std::function<void(char* data, unsigned int length, unsigned int timestamp)>;

class AVHUB_EXPORT VideoSourceDispatcher {
public:
    // Each key frame costs the encoder several ordinary frames and every
    // viewer as much bandwidth, and peers ask for them as often as they
    // like (a member's 4/4): at most one asked-for key frame per interval.
    static constexpr std::chrono::milliseconds kKeyFrameInterval{500};

    // The instance of the process, made on the first call over the primary
    // screen's source; never destroyed.
    static VideoSourceDispatcher* GetInstance();

    VideoSourceDispatcher();
    // A dispatcher over another source (tests, benchmarks).
    explicit VideoSourceDispatcher(std::unique_ptr<DesktopSource> source);
    ~VideoSourceDispatcher();
    VideoSourceDispatcher(const VideoSourceDispatcher&) = delete;
    VideoSourceDispatcher& operator=(const VideoSourceDispatcher&) = delete;

    // Where a newly registered call-back's first key frame comes from.
    enum class KeyFrameStart {
        AtOnce,    // asked for at its registration, never held back
        ByCaller,  // its owner asks (GenerateMainKey) when it wants one, so
                   // that owners of many consumers pace what they cost
    };
    // Registers the call-back unless the key is present (the first
    // registration of a key stays). Never starts the source.
    void RejesterDataCallback(std::string key, DataCallback callback);
    void RejesterDataCallback(std::string key, DataCallback callback, KeyFrameStart start);
    // Removes the key, or every call-back for the key "stop"; stops the source
    // whenever the table is left empty.
    void UnRejsterDataCallback(std::string key);
    // Starts the source when at least one call-back is registered.
    void StartDispatch();
    // Stops the source whatever the table holds.
    void StopDispatch();
    // Stops the source when no call-back is registered; removes none. A
    // peer's quit comes here: its words never name a consumer, whose keys
    // are this process's own.
    void StopDispatchIfIdle();
    // Asks the source for a key frame: at once when none was asked for in
    // the last kKeyFrameInterval, else at the first frame after it (one held
    // request stands for any number). The key frame that a newly registered
    // call-back starts from (KeyFrameStart::AtOnce) is asked for when it
    // registers, never held, and counts as the interval's request.
    void GenerateMainKey();
    // Size of the latest encoded frame; 1920 x 1080 before the first.
    int GetEncoderWidth();
    int GetEncoderHeight();

    class Impl;

    static std::atomic<VideoSourceDispatcher*> m_pVideoSourceDispatcher;
    static std::mutex m_dispatcherMutex;  // guards the creation of the instance

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Avhub
