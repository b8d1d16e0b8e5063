// The Intel Quick Sync hardware sink (decode into Direct3D 11 surfaces and
// present them). Neither the Intel media runtime nor Direct3D 11 exists on
// this platform: the sink stays registered first with its name, priority and
// override (so the trial order and its log lines are those of a machine
// without the runtime) and its session fails to initialise with the logged
// reason, after which the selection moves on.
#pragma once

#include <memory>

#include "videosink/VideoSink.h"

namespace videosink {

class QsvDecoder;
class QsvRenderer;

class QsvVideoSink : public IVideoSink {
public:
    class Builder : public IVideoSink::IBuilder, public std::enable_shared_from_this<Builder> {
    public:
        std::string Name() override { return "QSV"; }
        std::vector<std::string> SupportedCodecs() override { return {"h264", "h265", "vp8"}; }
        // 100 with VIDEO_SINK_USE_QSV, else 80.
        int32_t Priority() override;
        std::unique_ptr<IVideoSink> Create(const std::string& codec, uint32_t windowId) override;

    private:
        int32_t priority_ = 80;
    };

    explicit QsvVideoSink(std::shared_ptr<Builder> builder);
    ~QsvVideoSink() override;

    bool Init(const std::string& codec, uint32_t windowId) override;
    void SetAspectRatioMode(int32_t mode) override;
    Rect GetRenderRect() override;
    bool Render(std::vector<uint8_t>& frame) override;
    void Refresh() override;
    Image FetchImage() override;

private:
    std::shared_ptr<Builder> builder_;
    std::unique_ptr<QsvRenderer> renderer_;
    std::unique_ptr<QsvDecoder> decoder_;
};

}  // namespace videosink
