// The value records of the capture and encode pipeline: capture and encode
// options with their defaults, validity rules and log texts, sizes and encoder
// capabilities. Plain copyable values; no locks.
#pragma once

#include <cstdint>
#include <string>

namespace videosource {

struct Resolution {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Resolution& other) const { return width == other.width && height == other.height; }
    bool operator!=(const Resolution& other) const { return !(*this == other); }
};

struct CaptureOption {
    bool hardware_accelerate = true;
    bool capture_cursor = true;
    uint32_t frame_rate = 30;

    // At most 144 frames per second and the cursor drawn; 0 frames per second
    // passes (the capture director runs it at 1 frame per second).
    bool IsValid() const;
    std::string ToString() const;
    bool operator==(const CaptureOption& other) const;
    bool operator!=(const CaptureOption& other) const { return !(*this == other); }
};

struct EncodeOption {
    bool hardware_accelerate = true;
    bool hd_mode = false;
    uint8_t frame_rate = 30;
    uint8_t min_frame_rate = 0;
    uint32_t bitrate = 0;      // kbit/s; 0: the encoder chooses
    uint32_t max_bitrate = 0;  // kbit/s; 0: the encoder's own cap
    Resolution max_resolution{1920, 1080};

    bool IsValid() const;
    std::string ToString() const;
    bool operator==(const EncodeOption& other) const;
    bool operator!=(const EncodeOption& other) const { return !(*this == other); }
};

struct VideoSourceOption {
    CaptureOption capture;
    EncodeOption encode;

    bool IsValid() const { return capture.IsValid() && encode.IsValid(); }
    bool operator==(const VideoSourceOption& other) const
    {
        return capture == other.capture && encode == other.encode;
    }
    bool operator!=(const VideoSourceOption& other) const { return !(*this == other); }
};

// Four-character codes hold their letters little-endian, the first letter in
// the lowest byte. All zero: no capability.
struct EncoderCapability {
    uint32_t codec = 0;
    uint32_t pixfmt = 0;
    uint16_t max_width = 0;
    uint16_t max_height = 0;
    uint8_t max_frame_rate = 0;

    std::string ToString() const;
};

}  // namespace videosource
