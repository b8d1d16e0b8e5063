/*
 * Turns the two frame rates into a short wait, a long wait and a budget of short ones. Each rate
 * change recomputes all three; Next spends the budget and Reset refills it.
 */
#include "videosource/pipeline/FrameWaitTimeGenerator.h"

#include <algorithm>

#include "videosource/capture/Log.h"
#include "videosource/pipeline/Options.h"

namespace videosource {

namespace {
constexpr uint32_t kSecondUs = 1000000;
constexpr uint32_t kSlackUs = 10000;
}  // namespace

FrameWaitTimeGenerator::FrameWaitTimeGenerator()
    : frame_rate_(VideoSourceOption().encode.frame_rate), min_frame_rate_(VideoSourceOption().encode.min_frame_rate)
{
    UpdateWaitTime();
}

void FrameWaitTimeGenerator::UpdateWaitTime()
{
    // At 30 and 0 frames per second the waits are 43333 and 1000000 microseconds, with 15 short
    // ones. A zero rate never reaches the division.
    max_wait_ = min_frame_rate_ == 0 ? kSecondUs : kSecondUs / min_frame_rate_;
    const uint32_t base = frame_rate_ == 0 ? kSecondUs : kSecondUs / frame_rate_;
    // The slack lets a picture up to 10 ms late still end the wait before a repeat is due.
    default_wait_ = std::min(max_wait_, base + kSlackUs);
    counter_ = frame_rate_ / 2;
    VS_LOGI("UpdateWaitTime", "deafult wait time = {}, max wait time = {}", default_wait_, max_wait_);
}

void FrameWaitTimeGenerator::SetFrameRate(uint32_t frameRate)
{
    frame_rate_ = frameRate;
    UpdateWaitTime();
}

void FrameWaitTimeGenerator::SetMinFrameRate(uint32_t minFrameRate)
{
    min_frame_rate_ = std::min(minFrameRate, kMaxMinFrameRate);
    UpdateWaitTime();
}

uint32_t FrameWaitTimeGenerator::Next()
{
    if (counter_ > 0) {
        --counter_;
        return default_wait_;
    }
    return max_wait_;
}

void FrameWaitTimeGenerator::Reset()
{
    counter_ = frame_rate_ / 2;
}

}  // namespace videosource
