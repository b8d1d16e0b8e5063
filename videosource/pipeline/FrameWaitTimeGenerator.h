// How long the encode thread waits for a new picture before it encodes the
// held one again: close to the frame rate for half a second after each new
// picture, then at the minimum frame rate (once a second when that is 0).
// No lock: the encoder director keeps Next/Reset (encode thread) and the
// setters (option changes) apart.
#pragma once

#include <cstdint>

namespace videosource {

class FrameWaitTimeGenerator {
public:
    static constexpr uint32_t kMaxMinFrameRate = 30;

    FrameWaitTimeGenerator();
    void UpdateWaitTime();
    void SetFrameRate(uint32_t frameRate);
    void SetMinFrameRate(uint32_t minFrameRate);
    // Microseconds.
    uint32_t Next();
    void Reset();

    uint32_t default_wait() const { return default_wait_; }
    uint32_t max_wait() const { return max_wait_; }
    uint32_t counter() const { return counter_; }

private:
    uint32_t frame_rate_;
    uint32_t min_frame_rate_;
    uint32_t default_wait_ = 0;
    uint32_t max_wait_ = 0;
    uint32_t counter_ = 0;
};

}  // namespace videosource
