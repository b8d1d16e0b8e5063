// Kernel change messages for links, addresses and routes, as the platform
// layer listens for them.
#include <fmt/format.h>

#include <cstring>

#include "device/DeviceLog.h"
#include "device/network/AdapterMonitor.h"
#include "platform/log/WorkerFaultLog.h"
#include "platform/netinfo/NetworkChanges.h"

namespace ks::device {

namespace {

void LogError(const ks::platform::CallError& error)
{
    KS_DEVICE_LOG(Logi, "AdapterMonitor",
                  fmt::format("Error({}) when {}: {}", error.error, error.call, std::strerror(error.error)));
}

}  // namespace

InterfaceWatch::InterfaceWatch(std::function<void()> onChange)
    : WorkerThread(kslog::LogWorkerFault), onChange_(std::move(onChange))
{
    ks::platform::CallError error;
    listener_ = std::make_unique<ks::platform::NetworkChangeListener>(&error);
    if (!listener_->Valid()) {
        LogError(error);
        return;
    }
    // Comes last because the thread uses listener_ and onChange_ at once.
    Start();
}

InterfaceWatch::~InterfaceWatch()
{
    // Has to happen in this destructor: by the time the base class is destroyed, the listener and
    // the callback that the thread uses are gone.
    StopAndWake([this] { listener_->Stop(); });
}

void InterfaceWatch::WorkingThread()
{
    for (;;) {
        ks::platform::CallError error;
        switch (listener_->WaitForChanges(&error)) {
        case ks::platform::NetworkChangeListener::Wait::Stopped:
            return;
        // A failed wait ends the thread for good; the object lives on but reports no more changes.
        case ks::platform::NetworkChangeListener::Wait::Failed:
            LogError(error);
            return;
        case ks::platform::NetworkChangeListener::Wait::Changed:
            break;
        }
        // An exception leaving the thread function would end the process. Caught here, it costs
        // one refresh, and the loop waits for the next burst.
        try {
            onChange_();
        } catch (...) {
            KS_DEVICE_LOG(Loge, "OnInterfaceChange", "Adapter refresh failed");
        }
    }
}

}  // namespace ks::device
