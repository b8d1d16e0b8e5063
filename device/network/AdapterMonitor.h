// The monitor behind the adapter functions, and where its list comes from.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "device/network/NetworkAdapter.h"
#include "platform/thread/WorkerThread.h"

namespace ks::platform {
class NetworkChangeListener;
}

namespace ks::device {

// The adapters as the system lists them.
class IAdapterSource {
public:
    virtual ~IAdapterSource() = default;
    // False when the list could not be read; `adapters` is then unspecified.
    virtual bool Query(std::vector<Adapter>* adapters) = 0;
};

// getifaddrs for addresses and hardware addresses, `sysClassNet` (the
// folder /sys/class/net, a parameter for tests) for kind, state, alias and
// device, an rtnetlink route dump for the default gateways.
class LinuxAdapterSource : public IAdapterSource {
public:
    explicit LinuxAdapterSource(std::string sysClassNet = "/sys/class/net");
    bool Query(std::vector<Adapter>* adapters) override;

private:
    std::string sysClassNet_;
};

// The kernel's link, address and route changes: `onChange` runs on a thread
// of the watch once per burst of change messages. Without a netlink socket
// (logged) no change is ever reported.
class InterfaceWatch : private ks::platform::WorkerThread {
public:
    explicit InterfaceWatch(std::function<void()> onChange);
    ~InterfaceWatch();  // stops the listener's wait and joins the thread
    InterfaceWatch(const InterfaceWatch&) = delete;
    InterfaceWatch& operator=(const InterfaceWatch&) = delete;

private:
    // Waits for change bursts until the listener is stopped or fails.
    void WorkingThread() override;
    std::function<void()> onChange_;
    std::unique_ptr<ks::platform::NetworkChangeListener> listener_;
};

bool IsInvalidAdapter(const Adapter& adapter);

// A virtual adapter sharing its hardware address with a physical one
// (a bridge, a VLAN, a bond over it) is not listed.
std::vector<Adapter> RemoveDuplicateAdapters(std::vector<Adapter> adapters);

class AdapterMonitor {
public:
    using Observer = std::function<bool(const std::vector<Adapter>&)>;

    static constexpr std::chrono::milliseconds kObserverTimeout{5000};

    // Reads the list at once. With `watch`, kernel changes refresh it and
    // notify the observers on the watch's thread; otherwise only
    // OnInterfaceChange does.
    AdapterMonitor(std::unique_ptr<IAdapterSource> source, bool watch,
                   std::chrono::milliseconds observerTimeout = kObserverTimeout);
    ~AdapterMonitor();
    AdapterMonitor(const AdapterMonitor&) = delete;
    AdapterMonitor& operator=(const AdapterMonitor&) = delete;

    // The process's monitor over the system's adapters, made on first use.
    static AdapterMonitor& Instance();

    std::vector<Adapter> Adapters() const;  // under the shared lock
    void Register(std::weak_ptr<ks::v1::Executor> executor, std::function<bool(const std::vector<Adapter>&)> function);
    // Refresh, then notify; one change at a time.
    void OnInterfaceChange();

private:
    void Refresh();
    void Notify();

    const std::unique_ptr<IAdapterSource> source_;
    const std::chrono::milliseconds observerTimeout_;
    mutable std::shared_mutex mutex_;
    std::vector<Adapter> adapters_;   // under mutex_
    std::vector<Observer> observers_;  // under mutex_
    std::mutex changeMutex_;           // held through one refresh and notification
    std::unique_ptr<InterfaceWatch> watch_;
};

}  // namespace ks::device
