// Decoders and renderers of the composite sink, and the picture record that
// passes between them. All of it runs on the director's worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "videosink/VideoSink.h"

namespace videosink {

// The YCbCr matrix a picture was encoded with. Streams that say nothing are
// BT.601, as libavcodec's own conversions assume.
enum class YuvMatrix : uint8_t { Bt601, Bt709 };

// One decoded picture, planar YUV 4:2:0, 8 bits per sample. The planes belong
// to the decoder that produced it and stay valid until that decoder delivers
// its next picture (or is destroyed). Chroma planes are read as height / 2
// rows of width / 2 samples. Width 0 means no picture. The matrix and range
// travel with the planes so that every conversion to RGB uses the stream's own.
struct VideoFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* y = nullptr;
    uint32_t stride_y = 0;
    const uint8_t* u = nullptr;
    uint32_t stride_u = 0;
    const uint8_t* v = nullptr;
    uint32_t stride_v = 0;
    YuvMatrix matrix = YuvMatrix::Bt601;
    bool fullRange = false;  // samples span 0-255; else luma 16-235, chroma 16-240
};

// Y'CbCr (each sample / 255) to R'G'B' (0-1): rgb = toRgb * (yuv - offset),
// toRgb in column-major order, as glUniformMatrix3fv takes it.
struct YuvToRgb {
    float toRgb[9];
    float offset[3];
};
YuvToRgb YuvToRgbCoefficients(YuvMatrix matrix, bool fullRange);

// The picture as RGB565 (little-endian), rows `stride` bytes apart, converted
// with the picture's own matrix and range.
void I420ToRgb565(const VideoFrame& frame, uint8_t* out, size_t stride);

using FrameCallback = std::function<void(const VideoFrame&)>;
using DecodeErrorCallback = std::function<void()>;

class IVideoDecoder {
public:
    virtual ~IVideoDecoder() = default;
    virtual std::string Name() = 0;
    virtual void SetFrameCallback(FrameCallback callback) = 0;
    // Called inside Decode each time a decoding error makes pictures be
    // dropped (until a key frame decodes cleanly). Decoders that never drop
    // pictures ignore it.
    virtual void SetErrorCallback(DecodeErrorCallback callback) { (void)callback; }
    virtual bool Init(const std::string& codec) = 0;
    // Consumes one frame and calls the call-back once per picture produced,
    // synchronously; false when the frame was rejected.
    virtual bool Decode(const uint8_t* data, uint32_t size) = 0;

    class IBuilder {
    public:
        virtual ~IBuilder() = default;
        virtual std::string Name() = 0;
        virtual std::vector<std::string> SupportedCodecs() = 0;
        virtual int32_t Priority() = 0;
        virtual std::unique_ptr<IVideoDecoder> Create(const std::string& codec) = 0;
    };
};

class IVideoRenderer {
public:
    virtual ~IVideoRenderer() = default;
    virtual std::string Name() = 0;
    virtual Rect GetRenderRect() = 0;
    virtual void SetAspectRatioMode(int32_t mode) = 0;
    // Keeps the record as the last picture and shows it; false when drawing failed.
    virtual bool Render(const VideoFrame& frame) = 0;
    virtual void Refresh() = 0;
    virtual const VideoFrame& GetLastFrame() = 0;
    // A recorder takes every decoded picture, also those that a screen would
    // skip because a newer one is already there.
    virtual bool TakesEveryPicture() { return false; }

    class IBuilder {
    public:
        virtual ~IBuilder() = default;
        virtual std::string Name() = 0;
        virtual int32_t Priority() = 0;
        virtual std::unique_ptr<IVideoRenderer> Create(uint32_t windowId) = 0;
    };
};

// Places a frame in the window: 0 keeps the picture's ratio, 1 a centred
// 16:9 area, 2 fills the client area; bars are centred. Zero sizes give
// {0, 0, 0, 0}.
Rect FitRenderRect(const Rect& frame, const Rect& window, int32_t mode);

}  // namespace videosink
