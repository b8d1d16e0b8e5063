// The "decoder" of raw planar 4:2:0 pictures (codec "i420"). A buffer of
// exactly 10 bytes is a geometry record (width, height, stride_y, stride_u,
// stride_v, each 16-bit little-endian); any other buffer is one picture: the
// Y plane (height rows of stride_y), then U, then V ((height + 1) / 2 rows
// each). Pictures before any geometry are passed on with width and height 0.
//
// A geometry whose strides are shorter than its rows, and a picture shorter
// than its geometry, are refused with a log line. The picture is kept in the
// decoder's own buffer, so it stays readable until the next one arrives.
// Runs only on the director's worker thread.
#pragma once

#include <vector>

#include "videosink/VideoFrame.h"

namespace videosink {

class NullDecoder : public IVideoDecoder {
public:
    class Builder : public IVideoDecoder::IBuilder {
    public:
        std::string Name() override { return "Null"; }
        std::vector<std::string> SupportedCodecs() override { return {"i420"}; }
        int32_t Priority() override { return 20; }
        std::unique_ptr<IVideoDecoder> Create(const std::string& codec) override;
    };

    std::string Name() override { return "Null"; }
    void SetFrameCallback(FrameCallback callback) override { callback_ = std::move(callback); }
    bool Init(const std::string& codec) override;
    bool Decode(const uint8_t* data, uint32_t size) override;

    // Bytes a picture needs under the current geometry.
    size_t PictureBytes() const;

private:
    uint16_t width_ = 0;
    uint16_t height_ = 0;
    uint16_t strideY_ = 0;
    uint16_t strideU_ = 0;
    uint16_t strideV_ = 0;
    FrameCallback callback_;
    std::vector<uint8_t> picture_;
};

}  // namespace videosink
