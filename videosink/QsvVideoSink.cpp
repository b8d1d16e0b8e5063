#include "videosink/QsvVideoSink.h"

#include "videosink/QsvDecoder.h"
#include "videosink/SinkLog.h"

namespace videosink {

namespace {

const char kCategory[] = "VIDEO_SINK::qsv_video_sink";
// MFX_ERR_UNSUPPORTED: what the dispatcher reports when no Intel media
// runtime is installed.
constexpr int kNoRuntime = -3;

}  // namespace

int32_t QsvVideoSink::Builder::Priority()
{
    return EnvironmentHas("VIDEO_SINK_USE_QSV") ? 100 : priority_;
}

std::unique_ptr<IVideoSink> QsvVideoSink::Builder::Create(const std::string& codec, uint32_t windowId)
{
    auto sink = std::make_unique<QsvVideoSink>(shared_from_this());
    if (!sink->Init(codec, windowId))
        return nullptr;
    return sink;
}

QsvVideoSink::QsvVideoSink(std::shared_ptr<Builder> builder) : builder_(std::move(builder)) {}

QsvVideoSink::~QsvVideoSink()
{
    decoder_.reset();
    renderer_.reset();
    builder_.reset();
}

bool QsvVideoSink::Init(const std::string& codec, uint32_t windowId)
{
    // The session (hardware implementation via Direct3D 11, API 1.0) cannot be
    // opened: there is no Intel media runtime on this platform.
    VSK_ERROR(kCategory, "Init", "Error({}) when {}", kNoRuntime, "mfx_session_.Init(impl, &version)");
    VSK_INFO(kCategory, "Init", "Quick Sync is unavailable: no Intel media runtime or Direct3D 11 on this platform");
    (void)codec;
    (void)windowId;
    return false;
}

void QsvVideoSink::SetAspectRatioMode(int32_t mode)
{
    if (renderer_)
        renderer_->SetAspectRatioMode(mode);
}

Rect QsvVideoSink::GetRenderRect()
{
    return renderer_ ? renderer_->GetRenderRect() : Rect{};
}

bool QsvVideoSink::Render(std::vector<uint8_t>&)
{
    return false;
}

void QsvVideoSink::Refresh() {}

Image QsvVideoSink::FetchImage()
{
    return {};
}

}  // namespace videosink
