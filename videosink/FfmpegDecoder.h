// Software decoding of H.264, H.265 and VP8 with libavcodec's send/receive
// interface, tuned for the lowest delay: low-delay flag, slice threads only
// (frame threads would hold back one picture per thread), each picture handed
// on the moment its frame was fed.
//
// A broken stream is never shown: after a decoding error the decoder drops
// pictures until the next key frame decodes cleanly, and reports each dropped
// picture through the error call-back. Only the errors libavcodec reports are
// seen: with slice threads it conceals damaged macroblock data inside an
// otherwise sound slice without flagging the picture. Pictures in a layout
// other than 8-bit 4:2:0 are converted to it (or dropped when no conversion
// exists). Runs only on the director's worker thread.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "base/FfmpegHandles.h"
#include "videosink/VideoFrame.h"


namespace videosink {

class FfmpegDecoder : public IVideoDecoder {
public:
    class Builder : public IVideoDecoder::IBuilder {
    public:
        std::string Name() override { return "FFmpeg"; }
        std::vector<std::string> SupportedCodecs() override { return {"h264", "h265", "vp8"}; }
        // 100 with VIDEO_SINK_DECODER_USE_FFMPEG, else 80.
        int32_t Priority() override;
        std::unique_ptr<IVideoDecoder> Create(const std::string& codec) override;
    };

    FfmpegDecoder();
    ~FfmpegDecoder() override;

    std::string Name() override { return "FFmpeg"; }
    void SetFrameCallback(FrameCallback callback) override;
    void SetErrorCallback(DecodeErrorCallback callback) override;
    bool Init(const std::string& codec) override;
    bool Decode(const uint8_t* data, uint32_t size) override;

    // Slice threads used per decoder (at most 4: up to nine windows decode at once).
    static int SliceThreadCount();

private:
    void Deliver();
    void EnterErrorState(const char* why);
    void ReportDroppedPicture();
    bool ToI420(const AVFrame* frame, VideoFrame* out);

    FrameCallback callback_;
    DecodeErrorCallback errorCallback_;
    std::shared_ptr<AVCodecContext> context_;
    std::unique_ptr<AVFrame, ks::ffmpeg::FrameFree> frame_;  // receives each picture
    std::unique_ptr<AVFrame, ks::ffmpeg::FrameFree> shown_;  // the picture last handed on; its planes stay valid
    std::unique_ptr<AVPacket, ks::ffmpeg::PacketFree> packet_;
    std::vector<uint8_t> padded_;     // the fed bytes plus libavcodec's zeroed read-ahead padding
    // I420 copies of pictures in other layouts, used in turn: the shown
    // picture may live in one while the next converts into the other.
    std::vector<uint8_t> converted_[2];
    int nextConverted_ = 0;
    bool waitingForKeyFrame_ = false;
    std::atomic<bool> sliceDamage_{false};  // raised from the log by the slice threads
    int reportedFormat_ = -1;  // last unsupported picture format logged
    bool reportedNoCallback_ = false;
};

}  // namespace videosink
