/*
 * Pairs one decoder with one renderer and decides which decoded pictures reach the screen. Init
 * must succeed before the other calls, which use both objects unchecked. Render and Decode feed
 * the decoder alike and differ in keepBack_, which OnPicture reads while the decoder is still
 * running. OnPicture stores the picture as newest_, and DrawNewest passes it to the renderer at
 * most once, guarded by newestDrawn_.
 */
#include "videosink/CompositeVideoSink.h"

#include <utility>

#include "platform/stamps/StageStamps.h"
#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::composite_video_sink";

// Frames handed to the sinks of this thread to decode (a director's worker,
// which runs one sink at a time and counts the frames it takes the same way),
// and the number of the one whose picture is the newest: the keys of the
// benchmarks' decode and draw stamps.
thread_local uint32_t t_framesHanded = 0;
thread_local uint32_t t_newestFrame = 0;

}  // namespace

int32_t CompositeVideoSink::Builder::Priority()
{
    return EnvironmentHas("VIDEO_SINK_USE_COMPOSITE") ? 100 : 60;
}

std::unique_ptr<IVideoSink> CompositeVideoSink::Builder::Create(const std::string& codec, uint32_t windowId)
{
    auto sink = std::make_unique<CompositeVideoSink>();
    // A half-built sink is destroyed here, so the caller gets either a sink with both parts or
    // null.
    if (!sink->Init(codec, windowId))
        return nullptr;
    return sink;
}

CompositeVideoSink::CompositeVideoSink() = default;

CompositeVideoSink::CompositeVideoSink(VideoDecoderSet decoders, VideoRendererSet renderers)
    : decoderSet_(std::move(decoders)), rendererSet_(std::move(renderers))
{
}

CompositeVideoSink::~CompositeVideoSink()
{
    // A sink whose Init failed lacks one of the two and logs no summary.
    if (decoder_ && renderer_)
        VSK_INFO(kCategory, "Close", "Pictures drawn: {}, not drawn (a newer one was waiting): {}", drawn_,
                 notDrawn_);
    renderer_.reset();
    decoder_.reset();
}

bool CompositeVideoSink::Init(const std::string& codec, uint32_t windowId)
{
    for (const auto& builder : decoderSet_.GetBuilders()) {
        VSK_INFO(kCategory, "Init", "Try create {} decoder", builder->Name());
        decoder_ = builder->Create(codec);
        if (decoder_) {
            VSK_INFO(kCategory, "Init", "Created {} decoder", builder->Name());
            break;
        }
        VSK_INFO(kCategory, "Init", "Fail to create {} decoder", builder->Name());
    }
    if (!decoder_) {
        VSK_ERROR(kCategory, "Init", "No decoder is created");
        return false;
    }
    for (const auto& builder : rendererSet_.GetBuilders()) {
        VSK_INFO(kCategory, "Init", "Try create {} renderer", builder->Name());
        renderer_ = builder->Create(windowId);
        if (renderer_) {
            VSK_INFO(kCategory, "Init", "Created {} renderer", builder->Name());
            break;
        }
        VSK_INFO(kCategory, "Init", "Fail to create {} renderer", builder->Name());
    }
    if (!renderer_) {
        VSK_ERROR(kCategory, "Init", "No renderer is created");
        return false;
    }
    // Hooked up only once both parts exist, so OnPicture can use renderer_ without a check.
    decoder_->SetFrameCallback([this](const VideoFrame& frame) { OnPicture(frame); });
    return true;
}

void CompositeVideoSink::SetAspectRatioMode(int32_t mode)
{
    renderer_->SetAspectRatioMode(mode);
}

Rect CompositeVideoSink::GetRenderRect()
{
    return renderer_->GetRenderRect();
}

bool CompositeVideoSink::Render(std::vector<uint8_t>& frame)
{
    keepBack_ = false;
    // Counted before decoding, because OnPicture runs inside Decode and stamps its picture with
    // this number.
    ++t_framesHanded;
    decoder_->Decode(frame.data(), static_cast<uint32_t>(frame.size()));
    // A frame without a picture of its own still shows the newest one kept back.
    DrawNewest();
    return true;
}

bool CompositeVideoSink::Decode(std::vector<uint8_t>& frame)
{
    keepBack_ = true;
    ++t_framesHanded;
    decoder_->Decode(frame.data(), static_cast<uint32_t>(frame.size()));
    keepBack_ = false;
    return true;
}

void CompositeVideoSink::OnPicture(const VideoFrame& picture)
{
    namespace stamps = ks::platform::stamps;
    stamps::Stamp(stamps::Stage::kDecoded, t_framesHanded);
    // Remembered because the draw may come later: if frame 7 gave the picture and frame 8 gives
    // none, drawing during frame 8 still stamps 7.
    t_newestFrame = t_framesHanded;
    // newestDrawn_ starts true, so the first picture replaces nothing. With one picture per frame
    // and a renderer that skips pictures, Decode(A), Decode(B), Render(C) ends with notDrawn_ 2
    // and drawn_ 1; if C yields no picture, B is drawn and notDrawn_ stays 1.
    if (!newestDrawn_)
        ++notDrawn_;
    newest_ = picture;
    newestDrawn_ = false;
    if (!keepBack_ || renderer_->TakesEveryPicture())
        DrawNewest();
}

void CompositeVideoSink::DrawNewest()
{
    if (newestDrawn_)
        return;
    // Set before the hand-over, so a second call does nothing; drawn_ counts pictures handed over,
    // whatever the renderer returns.
    newestDrawn_ = true;
    ++drawn_;
    renderer_->Render(newest_);
    namespace stamps = ks::platform::stamps;
    stamps::Stamp(stamps::Stage::kDrawn, t_newestFrame);
}

void CompositeVideoSink::Refresh()
{
    if (!newestDrawn_)
        DrawNewest();
    else
        renderer_->Refresh();
}

void CompositeVideoSink::SetDecodeErrorCallback(std::function<void()> callback)
{
    decoder_->SetErrorCallback(std::move(callback));
}

Image CompositeVideoSink::FetchImage()
{
    // A waiting picture is drawn first, so the grab shows the newest one and counts as a draw.
    DrawNewest();
    return ToRgb565(renderer_->GetLastFrame());
}

Image CompositeVideoSink::ToRgb565(const VideoFrame& frame)
{
    Image image;
    // The record's 16-bit fields bound what can be described; the maximum
    // picture (3840 x 2160, luma stride up to 4096) fits.
    if (frame.width == 0 || frame.height == 0 || !frame.y || frame.width > 0xFFFF || frame.height > 0xFFFF ||
        2ull * frame.stride_y > 0xFFFF)
        return image;
    image.width = static_cast<uint16_t>(frame.width);
    image.height = static_cast<uint16_t>(frame.height);
    // The check above works in 64 bits and keeps this cast exact: a luma stride of 32767 gives
    // 65534, while 32768 would give 65536 and returns an empty image.
    image.stride = static_cast<uint16_t>(2 * frame.stride_y);
    // A 1920 x 1080 picture with luma stride 1920 takes 3840 * 1080 = 4147200 bytes; with a wider
    // stride the row ends are padding.
    image.bytes.assign(static_cast<size_t>(image.stride) * image.height, 0);
    I420ToRgb565(frame, image.bytes.data(), image.stride);
    return image;
}

}  // namespace videosink
