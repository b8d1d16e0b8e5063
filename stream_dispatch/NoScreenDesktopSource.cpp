// The screen source of a build whose capture library exports no screen video
// source: registered consumers get no frames, and Start says why.
#include "platform/log/Logger.h"
#include "stream_dispatch/DesktopSource.h"

namespace Avhub {
namespace {

class NoScreenDesktopSource : public DesktopSource {
public:
    bool Start() override
    {
        KSLOG(3) << "no screen video source in this build; the desktop stream stays off";
        return false;
    }
    void Stop() override {}
    void RequestKeyFrame() override {}
    void SetOutput(Output) override {}
};

}  // namespace

std::unique_ptr<DesktopSource> CreateScreenDesktopSource()
{
    return std::make_unique<NoScreenDesktopSource>();
}

}  // namespace Avhub
