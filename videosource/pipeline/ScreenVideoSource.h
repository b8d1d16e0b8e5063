// Grabline's exported source: the primary screen captured and encoded to
// H.264 at 30 frames per second (at most 1920 x 1080), each encoded access
// unit handed to one call-back as a VFrame.
//
// Threads: the owner calls the members from its threads, never Start, Stop,
// SetOutput or the destructor from two at once. The call-back runs on the
// output thread "VideoOutputDirector", once per encoded picture in encoding
// order; it may call RequestKeyFrame, never Stop, SetOutput or the
// destructor. Replacing the call-back and calling it exclude each other, so
// a frame in flight goes to the old or the new call-back, never to a
// destroyed one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "grabline_export.h"

// One encoded picture; the bytes are valid only during the call-back.
struct VFrame {
    const uint8_t* data = nullptr;  // for H.264 one Annex-B access unit
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t size = 0;
    uint32_t timestamp = 0;  // steady-clock milliseconds of its capture (or of its repeat), wrapping
};

class GRABLINE_EXPORT ScreenVideoSource {
public:
    // Not started.
    ScreenVideoSource();
    // Stops the pipeline first when the owner did not.
    ~ScreenVideoSource();
    ScreenVideoSource(const ScreenVideoSource&) = delete;
    ScreenVideoSource& operator=(const ScreenVideoSource&) = delete;

    // False without a primary screen; true once the pipeline runs, even if
    // no encoder could be made yet. Returns after the first encoder attempt.
    bool Start();
    void Stop();
    // Capture stops; the last picture goes on being repeated.
    void Pause();
    void Resume();
    // The next encoded picture is a key frame.
    void RequestKeyFrame();
    // Pauses, replaces the call-back and resumes (so a paused source runs
    // again afterwards). An empty function drops the frames.
    void SetOutput(std::function<void(const VFrame&)> output);

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};
