// The receiver's own screen: the capture library's exported screen video
// source behind the dispatcher's stream source interface.
#include "stream_dispatch/DesktopSource.h"
#include "videosource/pipeline/ScreenVideoSource.h"

namespace Avhub {
namespace {

class ScreenDesktopSource : public DesktopSource {
public:
    bool Start() override { return m_source.Start(); }
    void Stop() override { m_source.Stop(); }
    void RequestKeyFrame() override { m_source.RequestKeyFrame(); }
    void SetOutput(Output output) override
    {
        if (!output) {
            m_source.SetOutput(nullptr);
            return;
        }
        m_source.SetOutput(std::move(output));
    }

private:
    ScreenVideoSource m_source;
};

}  // namespace

std::unique_ptr<DesktopSource> CreateScreenDesktopSource()
{
    return std::make_unique<ScreenDesktopSource>();
}

}  // namespace Avhub
