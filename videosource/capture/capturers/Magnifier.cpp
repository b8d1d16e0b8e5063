#include "videosource/capture/capturers/Magnifier.h"

#include <mutex>

#include "videosource/capture/Log.h"

namespace videosource {

namespace {
// The system's answer for an interface that is not there (ERROR_NOT_SUPPORTED).
constexpr int kErrorNotSupported = 50;
}  // namespace

std::shared_ptr<Magnifier> Magnifier::GetInstance()
{
    static std::once_flag tried;
    std::call_once(tried, [] { VS_LOGE("Init", "Error({}) when MagInitialize", kErrorNotSupported); });
    return nullptr;
}

}  // namespace videosource
