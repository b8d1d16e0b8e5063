#include "videosink/FfmpegDecoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}
#include <libyuv/convert.h>

#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::ffmpeg_decoder";

// 3840 x 2160: larger pictures are refused by libavcodec.
constexpr int64_t kMaxPixels = 8294400;

std::string ErrorText(int code)
{
    char text[64];
    if (av_strerror(code, text, sizeof(text)) < 0)
        return "Unknown error";
    return text;
}

// Slice data that stops decoding part of the way. With slice threads the
// H.264 decoder ends such a slice at the next one and hands the picture out
// without error flags; its log lines are then the only sign of the damage.
bool IsSliceDamage(const char* format)
{
    static const char* const kSliceErrors[] = {"error while decoding MB", "Slice overlaps with next"};
    for (const char* text : kSliceErrors) {
        if (std::strncmp(format, text, std::strlen(text)) == 0)
            return true;
    }
    return false;
}

// The decoding contexts of our decoders and the flag each raises on damage.
// Never destroyed: decoders and libavcodec's threads may outlive the
// statics at exit.
struct Watched {
    std::mutex mutex;
    std::map<const void*, std::atomic<bool>*> flags;
};
Watched& TheWatched()
{
    static Watched* watched = new Watched;
    return *watched;
}

// Every line still goes to libavcodec's own output; the slice threads log
// from their own threads, hence the lock.
void WatchLog(void* source, int level, const char* format, va_list arguments)
{
    if (level <= AV_LOG_ERROR && source && format && IsSliceDamage(format)) {
        Watched& watched = TheWatched();
        std::lock_guard<std::mutex> lock(watched.mutex);
        const auto found = watched.flags.find(source);
        if (found != watched.flags.end())
            found->second->store(true);
    }
    av_log_default_callback(source, level, format, arguments);
}

void WatchContext(const AVCodecContext* context, std::atomic<bool>* damaged)
{
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(WatchLog); });
    Watched& watched = TheWatched();
    std::lock_guard<std::mutex> lock(watched.mutex);
    watched.flags[context] = damaged;
}

void UnwatchContext(const AVCodecContext* context)
{
    Watched& watched = TheWatched();
    std::lock_guard<std::mutex> lock(watched.mutex);
    watched.flags.erase(context);
}

}  // namespace

int32_t FfmpegDecoder::Builder::Priority()
{
    return EnvironmentHas("VIDEO_SINK_DECODER_USE_FFMPEG") ? 100 : 80;
}

std::unique_ptr<IVideoDecoder> FfmpegDecoder::Builder::Create(const std::string& codec)
{
    auto decoder = std::make_unique<FfmpegDecoder>();
    if (!decoder->Init(codec))
        return nullptr;
    return decoder;
}

FfmpegDecoder::FfmpegDecoder() = default;

FfmpegDecoder::~FfmpegDecoder()
{
    shown_.reset();
    frame_.reset();
    packet_.reset();
    if (context_)
        UnwatchContext(context_.get());
    context_.reset();
    callback_ = nullptr;
    errorCallback_ = nullptr;
}

void FfmpegDecoder::SetFrameCallback(FrameCallback callback)
{
    callback_ = std::move(callback);
}

void FfmpegDecoder::SetErrorCallback(DecodeErrorCallback callback)
{
    errorCallback_ = std::move(callback);
}

int FfmpegDecoder::SliceThreadCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 4u));
}

bool FfmpegDecoder::Init(const std::string& codec)
{
    static const std::map<std::string, AVCodecID> kCodecs = {
        {"h264", AV_CODEC_ID_H264}, {"h265", AV_CODEC_ID_HEVC}, {"vp8", AV_CODEC_ID_VP8}};
    const auto found = kCodecs.find(codec);
    if (found == kCodecs.end()) {
        VSK_INFO(kCategory, "Init", "Unsupport codec {}", codec);
        return false;
    }
    const AVCodec* decoder = avcodec_find_decoder(found->second);
    if (!decoder) {
        VSK_ERROR(kCategory, "Init", "Error({}) when avcodec_open2: {}", AVERROR_DECODER_NOT_FOUND,
                  ErrorText(AVERROR_DECODER_NOT_FOUND));
        return false;
    }
    context_.reset(avcodec_alloc_context3(decoder), ks::ffmpeg::CodecContextFree());
    if (!context_)
        return false;
    context_->max_pixels = kMaxPixels;
    // Lowest delay: no reordering delay, and slice threads only; frame threads
    // would add one frame of delay per extra thread.
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->thread_type = FF_THREAD_SLICE;
    context_->thread_count = SliceThreadCount();
    const int result = avcodec_open2(context_.get(), decoder, nullptr);
    if (result != 0) {
        VSK_ERROR(kCategory, "Init", "Error({}) when avcodec_open2: {}", result, ErrorText(result));
        context_.reset();
        return false;
    }
    WatchContext(context_.get(), &sliceDamage_);
    frame_.reset(av_frame_alloc());
    shown_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    return frame_ && shown_ && packet_;
}

void FfmpegDecoder::EnterErrorState(const char* why)
{
    if (!waitingForKeyFrame_)
        VSK_WARN(kCategory, "Decode", "{}: pictures are dropped until the next key frame", why);
    waitingForKeyFrame_ = true;
    ReportDroppedPicture();
}

// Every time, not only on entering the error state: the user limits how often
// it asks for a key frame, and a request that went unanswered is repeated.
void FfmpegDecoder::ReportDroppedPicture()
{
    if (errorCallback_)
        errorCallback_();
}

bool FfmpegDecoder::Decode(const uint8_t* data, uint32_t size)
{
    // libavcodec's bit readers read up to AV_INPUT_BUFFER_PADDING_SIZE bytes
    // past the end of a packet, so the bytes go into a buffer that has them.
    padded_.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (size)
        std::memcpy(padded_.data(), data, size);
    std::memset(padded_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(size);

    // The picture comes out of this very packet (low delay): damage logged
    // while it decodes is its own.
    sliceDamage_ = false;
    int result = avcodec_send_packet(context_.get(), packet_.get());
    if (result < 0) {
        VSK_INFO(kCategory, "Decode", "Error({}) when avcodec_send_packet: {}", result, ErrorText(result));
        EnterErrorState("Stream error");
        return false;
    }
    while ((result = avcodec_receive_frame(context_.get(), frame_.get())) == 0)
        Deliver();
    if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
        VSK_INFO(kCategory, "Decode", "Error({}) when avcodec_receive_frame: {}", result, ErrorText(result));
        EnterErrorState("Stream error");
    }
    return true;
}

void FfmpegDecoder::Deliver()
{
    AVFrame* frame = frame_.get();
    const bool damaged =
        frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) || sliceDamage_.exchange(false);
    if (damaged) {
        EnterErrorState("Damaged picture");
        av_frame_unref(frame);
        return;
    }
    if (waitingForKeyFrame_) {
        if (!frame->key_frame) {
            av_frame_unref(frame);
            ReportDroppedPicture();
            return;
        }
        waitingForKeyFrame_ = false;
        VSK_INFO(kCategory, "Decode", "Key frame decoded, pictures are shown again");
    }
    // The renderer keeps pointing into the shown picture (it redraws it and
    // grabs read it), so that picture is let go only once its successor has
    // converted: a picture that cannot be shown leaves the last one in place.
    VideoFrame out;
    if (!ToI420(frame, &out)) {
        av_frame_unref(frame);
        return;
    }
    av_frame_unref(shown_.get());
    av_frame_move_ref(shown_.get(), frame);  // moves the buffer references, the planes stay put
    if (out.y == converted_[nextConverted_].data())
        nextConverted_ ^= 1;
    if (!callback_) {
        if (!reportedNoCallback_)
            VSK_WARN(kCategory, "Decode", "No frame call-back set, pictures are dropped");
        reportedNoCallback_ = true;
        return;
    }
    callback_(out);
}

bool FfmpegDecoder::ToI420(const AVFrame* f, VideoFrame* out)
{
    const int w = f->width, h = f->height;
    if (w <= 0 || h <= 0)
        return false;
    const auto format = static_cast<AVPixelFormat>(f->format);
    out->width = static_cast<uint32_t>(w);
    out->height = static_cast<uint32_t>(h);
    out->matrix = f->colorspace == AVCOL_SPC_BT709 ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
    // The "J" formats are full range whatever the stream's flag says.
    out->fullRange = f->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                     format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
        out->y = f->data[0];
        out->u = f->data[1];
        out->v = f->data[2];
        out->stride_y = static_cast<uint32_t>(f->linesize[0]);
        out->stride_u = static_cast<uint32_t>(f->linesize[1]);
        out->stride_v = static_cast<uint32_t>(f->linesize[2]);
        return f->linesize[0] >= w && f->linesize[1] >= 0 && f->linesize[2] >= 0;
    }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Into the buffer the shown picture does not use: resizing that one would
    // move planes the renderer still reads.
    std::vector<uint8_t>& buffer = converted_[nextConverted_];
    buffer.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* y = buffer.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    int r = -1;
    switch (format) {
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        r = libyuv::I422ToI420(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2], y,
                               w, u, cw, v, cw, w, h);
        break;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        r = libyuv::I444ToI420(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2], y,
                               w, u, cw, v, cw, w, h);
        break;
    case AV_PIX_FMT_NV12:
        r = libyuv::NV12ToI420(f->data[0], f->linesize[0], f->data[1], f->linesize[1], y, w, u, cw, v, cw, w, h);
        break;
    case AV_PIX_FMT_NV21:
        r = libyuv::NV21ToI420(f->data[0], f->linesize[0], f->data[1], f->linesize[1], y, w, u, cw, v, cw, w, h);
        break;
    case AV_PIX_FMT_GRAY8:
        r = libyuv::I400ToI420(f->data[0], f->linesize[0], y, w, u, cw, v, cw, w, h);
        break;
    case AV_PIX_FMT_YUV420P10LE:
        r = libyuv::I010ToI420(reinterpret_cast<const uint16_t*>(f->data[0]), f->linesize[0] / 2,
                               reinterpret_cast<const uint16_t*>(f->data[1]), f->linesize[1] / 2,
                               reinterpret_cast<const uint16_t*>(f->data[2]), f->linesize[2] / 2, y, w, u, cw, v, cw,
                               w, h);
        break;
    case AV_PIX_FMT_YUV422P10LE:
        r = libyuv::I210ToI420(reinterpret_cast<const uint16_t*>(f->data[0]), f->linesize[0] / 2,
                               reinterpret_cast<const uint16_t*>(f->data[1]), f->linesize[1] / 2,
                               reinterpret_cast<const uint16_t*>(f->data[2]), f->linesize[2] / 2, y, w, u, cw, v, cw,
                               w, h);
        break;
    default:
        break;
    }
    if (r != 0) {
        if (reportedFormat_ != f->format) {
            const char* name = av_get_pix_fmt_name(format);
            VSK_WARN(kCategory, "Decode", "Unsupported picture format {}, pictures are dropped",
                     name ? name : std::to_string(f->format));
        }
        reportedFormat_ = f->format;
        return false;
    }
    out->y = y;
    out->u = u;
    out->v = v;
    out->stride_y = static_cast<uint32_t>(w);
    out->stride_u = out->stride_v = static_cast<uint32_t>(cw);
    return true;
}

}  // namespace videosink
