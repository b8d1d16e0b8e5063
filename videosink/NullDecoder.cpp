/*
 * Turns a byte stream of geometry records and raw pictures into frames for a callback. Decode
 * keeps the latest geometry in members, and each later picture is measured and split into planes
 * by it. The frame's pointers refer to picture_, so the next accepted picture invalidates them.
 */
#include "videosink/NullDecoder.h"

#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::null_decoder";

// Bytes 0x80, 0x02 give 0x80 | 0x200 = 640, whatever the host's byte order.
uint16_t ReadLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

std::unique_ptr<IVideoDecoder> NullDecoder::Builder::Create(const std::string& codec)
{
    auto decoder = std::make_unique<NullDecoder>();
    if (!decoder->Init(codec))
        return nullptr;
    return decoder;
}

bool NullDecoder::Init(const std::string& codec)
{
    if (codec == "i420")
        return true;
    VSK_INFO(kCategory, "Init", "Unsupport codec {}", codec);
    return false;
}

size_t NullDecoder::PictureBytes() const
{
    // Rounds up so an odd height keeps its last chroma row: height 3 has 2 rows.
    const size_t chromaRows = (static_cast<size_t>(height_) + 1) / 2;
    return static_cast<size_t>(height_) * strideY_ + chromaRows * (static_cast<size_t>(strideU_) + strideV_);
}

bool NullDecoder::Decode(const uint8_t* data, uint32_t size)
{
    if (size == 10) {
        width_ = ReadLe16(data);
        height_ = ReadLe16(data + 2);
        strideY_ = ReadLe16(data + 4);
        strideU_ = ReadLe16(data + 6);
        strideV_ = ReadLe16(data + 8);
        VSK_INFO(kCategory, "Decode",
                 "Frame size changed, width = {}, height = {}, stride_y = {}, stride_u = {}, stride_v = {}", width_,
                 height_, strideY_, strideU_, strideV_);
        // Rows are read width bytes (chroma (width + 1) / 2) at a time, stride apart:
        // a stride shorter than its row would read past the picture.
        if (strideY_ < width_ || strideU_ < (width_ + 1) / 2 || strideV_ < (width_ + 1) / 2) {
            VSK_WARN(kCategory, "Decode", "Strides shorter than the picture width, pictures are refused");
            // Zeroed geometry makes PictureBytes return 0, so later pictures go out as 0 by 0
            // frames until a valid record arrives.
            width_ = height_ = strideY_ = strideU_ = strideV_ = 0;
            return false;
        }
        return true;
    }
    const size_t needed = PictureBytes();
    if (size < needed) {
        VSK_WARN(kCategory, "Decode", "Picture of {} bytes is shorter than its geometry needs ({}), dropped", size,
                 needed);
        return false;
    }
    // Bytes beyond the needed size are ignored.
    picture_.assign(data, data + needed);
    VideoFrame frame;
    frame.width = width_;
    frame.height = height_;
    frame.stride_y = strideY_;
    frame.stride_u = strideU_;
    frame.stride_v = strideV_;
    frame.y = picture_.data();
    // These offsets must agree with PictureBytes: at height 480 with strides 640, 320, 320, U
    // starts at 307200, V at 384000, and the picture ends at 460800.
    frame.u = frame.y + static_cast<size_t>(height_) * strideY_;
    frame.v = frame.u + ((static_cast<size_t>(height_) + 1) / 2) * strideU_;
    if (callback_)
        callback_(frame);
    return true;
}

}  // namespace videosink
