/*
 * Checks, compares and prints the option records. The comparisons cover every field of their
 * record, and the encoder director uses them to tell whether a change needs any work, so a new
 * field must join its comparison or changes to it pass unnoticed.
 */
#include "videosource/pipeline/Options.h"

#include <fmt/format.h>

#include "videosource/capture/PixelFormat.h"

namespace videosource {

namespace {
// The limits are inclusive: 144 frames per second, 102400 kbit/s and 10000 pixels still pass.
constexpr uint32_t kMaxFrameRate = 144;
constexpr uint32_t kMaxBitrate = 102400;
constexpr int32_t kMaxDimension = 10000;

const char* Flag(bool value) { return value ? "true" : "false"; }
}  // namespace

bool CaptureOption::IsValid() const
{
    return frame_rate <= kMaxFrameRate && capture_cursor;
}

std::string CaptureOption::ToString() const
{
    return fmt::format("frame_rate = {}, capture_cursor = {}, hardware accelerate = {}", frame_rate,
                       Flag(capture_cursor), Flag(hardware_accelerate));
}

bool CaptureOption::operator==(const CaptureOption& other) const
{
    return hardware_accelerate == other.hardware_accelerate && capture_cursor == other.capture_cursor &&
           frame_rate == other.frame_rate;
}

bool EncodeOption::IsValid() const
{
    // A minimum rate equal to the frame rate passes; 31 against 30 does not. The two bitrates are
    // each held against the limit, not against each other, and 0 passes for both. A zero dimension
    // is refused, so a default Resolution fails.
    return bitrate <= kMaxBitrate && max_bitrate <= kMaxBitrate && frame_rate <= kMaxFrameRate &&
           min_frame_rate <= frame_rate && max_resolution.height != 0 && max_resolution.height <= kMaxDimension &&
           max_resolution.width != 0 && max_resolution.width <= kMaxDimension;
}

std::string EncodeOption::ToString() const
{
    return fmt::format(
        "bitrate = {}, max_bitrate = {}, frame_rate = {}, min_frame_rate = {}, hd mode = {}, hardware accelerate = {}, "
        "max_resolution = {} x {}",
        bitrate, max_bitrate, static_cast<unsigned>(frame_rate), static_cast<unsigned>(min_frame_rate), Flag(hd_mode),
        Flag(hardware_accelerate), max_resolution.width, max_resolution.height);
}

bool EncodeOption::operator==(const EncodeOption& other) const
{
    // The encoder director copies max_resolution across before it compares, which leaves the other
    // six fields to decide.
    return hardware_accelerate == other.hardware_accelerate && hd_mode == other.hd_mode &&
           frame_rate == other.frame_rate && min_frame_rate == other.min_frame_rate && bitrate == other.bitrate &&
           max_bitrate == other.max_bitrate && max_resolution == other.max_resolution;
}

std::string EncoderCapability::ToString() const
{
    return "[codec = " + FourccToString(codec) + ", pixfmt = " + FourccToString(pixfmt) +
           ", max_width = " + std::to_string(max_width) + ", max_height= " + std::to_string(max_height) +
           ", max_frame_rate = " + std::to_string(static_cast<unsigned>(max_frame_rate)) + "]";
}

}  // namespace videosource
