/*
 * Keeps a cached list of the network adapters and hands it to observers on their own executors
 * after each network change. A change goes through OnInterfaceChange, which reads the source
 * again, swaps the new list in and then calls a copy of the observer list one by one, keeping
 * those that return true. One lock guards the list and the observers and is not held while the
 * source is read or an observer runs; a second one keeps whole changes apart. The free functions
 * work on the process-wide monitor or on a list from the caller.
 */
#include "device/network/AdapterMonitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>

#include "base/ksexecutor/Executor.h"
#include "device/DeviceLog.h"
#include "platform/net/Socket.h"

namespace ks::device {

namespace {

// One observer's run on its executor: queued, running or done there, or
// given up by the notifying thread while still queued; exactly one side
// moves it out of kQueued.
struct ObserverRun {
    enum State { kQueued, kRunning, kDone, kAbandoned };
    std::mutex mutex;
    std::condition_variable changed;
    State state = kQueued;  // under mutex
    bool result = false;    // under mutex
};

// Nothing signals the condition variable when an executor goes away with the run still queued, so
// the wait is cut into slices of this length and the executor is looked at after each.
constexpr std::chrono::milliseconds kGoneCheck{20};

// Returns whether the observer stays registered, and blocks until that is known. The timeout
// covers only the time in the queue; an observer that has started is waited for however long it
// takes.
bool CallObserver(const std::weak_ptr<ks::v1::Executor>& weak,
                  const std::function<bool(const std::vector<Adapter>&)>& function,
                  const std::vector<Adapter>& adapters, std::chrono::milliseconds timeout)
{
    // Shared with the posted task, which may outlive this call when the run is given up and then
    // still needs the mutex and the state.
    auto run = std::make_shared<ObserverRun>();
    {
        std::shared_ptr<ks::v1::Executor> executor = weak.lock();
        if (!executor)
            return false;
        auto guarded = [function, run](const std::vector<Adapter>& list) {
            // An observer that throws keeps its registration: the result stays true and the
            // exception ends here instead of reaching the executor.
            bool result = true;
            try {
                result = function(list);
            } catch (const std::exception& e) {
                KS_DEVICE_LOG(Loge, "OnInterfaceChange", fmt::format("Adapter observer threw: {}", e.what()));
            } catch (...) {
                KS_DEVICE_LOG(Loge, "OnInterfaceChange", "Adapter observer threw");
            }
            return result;
        };
        // On the executor's own work thread a posted task could not start before this function
        // returned, so waiting for it would end in the timeout. The observer is called directly
        // instead.
        if (executor->GetWorkThreadId() == std::this_thread::get_id())
            return guarded(adapters);
        executor->Post("AdapterObserver", [run, guarded, adapters] {
            {
                std::lock_guard<std::mutex> lock(run->mutex);
                // A task that gets its turn after the notifier gave up finds kAbandoned and leaves
                // the observer alone, as its registration is being dropped.
                if (run->state != ObserverRun::kQueued)
                    return;
                run->state = ObserverRun::kRunning;
            }
            const bool result = guarded(adapters);
            std::lock_guard<std::mutex> lock(run->mutex);
            run->result = result;
            run->state = ObserverRun::kDone;
            run->changed.notify_all();
        });
        // The executor is not held while waiting: its owner may destroy it.
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(run->mutex);
    for (;;) {
        if (run->state == ObserverRun::kDone)
            return run->result;
        // From here on neither the deadline nor the executor's end counts: the observer is already
        // at work and its own result decides.
        if (run->state == ObserverRun::kRunning) {
            run->changed.wait(lock);
            continue;
        }
        // The mutex is held from the state check to the change to kAbandoned, so the task cannot
        // start in between and both sides agree on who has the run.
        if (weak.expired()) {
            run->state = ObserverRun::kAbandoned;
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            run->state = ObserverRun::kAbandoned;
            KS_DEVICE_LOG(Logw, "OnInterfaceChange",
                          fmt::format("Adapter observer dropped: its executor has not run it in {} ms", timeout.count()));
            return false;
        }
        run->changed.wait_for(lock, kGoneCheck);
    }
}

bool CountsAsUnicastV4(const std::string& text)
{
    uint32_t networkOrder = 0;
    if (!ksnet::ParseAddressText(text, &networkOrder))
        return false;
    const uint32_t v = ksnet::ToHostOrder(networkOrder);
    const uint32_t first = v >> 24;
    if (first == 0 || first == 127 || first >= 224)
        return false;
    return (v >> 16) != 0xA9FE;  // 169.254.0.0/16
}

bool AllZero(const std::array<uint8_t, 6>& mac)
{
    return std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; });
}

// The first match in list order wins; in the monitor's list, sorted by LinuxAdapterSource, that is
// the one with the lowest interface index.
std::optional<Adapter> FirstValidOfType(const std::vector<Adapter>& adapters, uint32_t type)
{
    for (const Adapter& a : FilterInvalidAdapter(adapters)) {
        if (a.type == type)
            return a;
    }
    return std::nullopt;
}

}  // namespace

bool IsInvalidAdapter(const Adapter& a)
{
    if (!a.is_physical || a.type == 0 || a.type == 1 || a.status != 1 || a.ip_addresses.empty() || AllZero(a.mac) ||
        a.gateways.empty())
        return true;
    return std::none_of(a.ip_addresses.begin(), a.ip_addresses.end(), CountsAsUnicastV4);
}

std::vector<Adapter> RemoveDuplicateAdapters(std::vector<Adapter> adapters)
{
    std::vector<Adapter> kept;
    for (const Adapter& a : adapters) {
        // Only a virtual adapter can be dropped, and only for a physical one. Two physical
        // adapters with the same hardware address both stay, as do two virtual ones that no
        // physical adapter matches.
        const bool shadowed = !a.is_physical && std::any_of(adapters.begin(), adapters.end(), [&](const Adapter& o) {
            return o.is_physical && o.mac == a.mac;
        });
        if (!shadowed)
            kept.push_back(a);
    }
    return kept;
}

AdapterMonitor::AdapterMonitor(std::unique_ptr<IAdapterSource> source, bool watch,
                               std::chrono::milliseconds observerTimeout)
    : source_(std::move(source)), observerTimeout_(observerTimeout)
{
    // Also makes the logger before this monitor is complete, so that the
    // logger outlives the process-wide monitor and the watch thread's lines.
    KS_DEVICE_LOG(Logi, "AdapterMonitor", "Adapter monitor starts");
    // Runs before the watch thread exists, so it needs no changeMutex_, and the list is filled
    // before anyone can ask for it.
    Refresh();
    if (watch)
        watch_ = std::make_unique<InterfaceWatch>([this] { OnInterfaceChange(); });
}

AdapterMonitor::~AdapterMonitor()
{
    // The watch's callback uses the other members, so its thread is joined while they still exist.
    // A notification in progress is waited for.
    watch_.reset();
}

AdapterMonitor& AdapterMonitor::Instance()
{
    static AdapterMonitor monitor(std::make_unique<LinuxAdapterSource>(), true);
    return monitor;
}

std::vector<Adapter> AdapterMonitor::Adapters() const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return adapters_;
}

void AdapterMonitor::Register(std::weak_ptr<ks::v1::Executor> executor,
                              std::function<bool(const std::vector<Adapter>&)> function)
{
    // Copied to a local so that the stored observer does not capture this monitor.
    const std::chrono::milliseconds timeout = observerTimeout_;
    Observer observer = [executor = std::move(executor), function = std::move(function),
                         timeout](const std::vector<Adapter>& adapters) {
        return CallObserver(executor, function, adapters, timeout);
    };
    std::unique_lock<std::shared_mutex> lock(mutex_);
    observers_.push_back(std::move(observer));
}

void AdapterMonitor::OnInterfaceChange()
{
    // Notify relies on this: with two notifications at once, one could shorten observers_ while
    // the other still counts on its old length. An observer must not call OnInterfaceChange
    // itself, as the mutex is held while it runs.
    std::lock_guard<std::mutex> change(changeMutex_);
    KS_DEVICE_LOG(Logi, "OnInterfaceChange", "Network changed");
    Refresh();
    Notify();
}

void AdapterMonitor::Refresh()
{
    std::vector<Adapter> fresh;
    if (!source_->Query(&fresh)) {
        // A failed read says nothing about the adapters: keep the last list.
        KS_DEVICE_LOG(Logw, "ObtainAdapters", "Adapter list not read; the previous one stays");
        return;
    }
    fresh = RemoveDuplicateAdapters(std::move(fresh));
    // The lock covers only the swap. It is released before `fresh`, now holding the old list, is
    // destroyed.
    std::unique_lock<std::shared_mutex> lock(mutex_);
    adapters_.swap(fresh);
}

// Works on copies, so an observer may call Adapters or Register without blocking on mutex_.
void AdapterMonitor::Notify()
{
    std::vector<Observer> observers;
    std::vector<Adapter> adapters;
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        observers = observers_;
        adapters = adapters_;
    }
    const size_t count = observers.size();
    std::vector<Observer> remaining;
    for (Observer& observer : observers) {
        if (observer(adapters))
            remaining.push_back(std::move(observer));
    }
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // Register only appends, so whatever lies past the first `count` entries came in during the
    // calls and is kept uncalled. With three called, one of them returning false and one new, two
    // plus one remain.
    remaining.insert(remaining.end(), std::make_move_iterator(observers_.begin() + static_cast<std::ptrdiff_t>(count)),
                     std::make_move_iterator(observers_.end()));
    observers_.swap(remaining);
}

std::vector<Adapter> ObtainAdapters()
{
    return AdapterMonitor::Instance().Adapters();
}

std::vector<Adapter> FilterAdapter(const std::vector<Adapter>& adapters,
                                   const std::function<bool(const Adapter&)>& invalid)
{
    std::vector<Adapter> kept;
    for (const Adapter& a : adapters) {
        if (!invalid(a))
            kept.push_back(a);
    }
    return kept;
}

std::vector<Adapter> FilterInvalidAdapter(const std::vector<Adapter>& adapters)
{
    return FilterAdapter(adapters, IsInvalidAdapter);
}

std::optional<Adapter> FindDefaultEthernetAdapter(const std::vector<Adapter>& adapters)
{
    return FirstValidOfType(adapters, 2);
}

std::optional<Adapter> FindDefaultWlanAdapter(const std::vector<Adapter>& adapters)
{
    return FirstValidOfType(adapters, 3);
}

std::string GetPresentationName(const Adapter& a)
{
    if (a.status != 1)
        return {};
    if (a.type == 2)
        return a.dns_suffix.empty() ? a.friendly_name : a.dns_suffix;
    if (a.type == 3) {
        // Read anew at each call, not taken from the cached list, so the name follows the current
        // connection.
        const std::optional<Wlan> wlan = ObtainAdapterWlan(a);
        return wlan ? wlan->ssid : std::string();
    }
    return a.friendly_name;
}

void RegisterObserver(std::weak_ptr<ks::v1::Executor> executor,
                      std::function<bool(const std::vector<Adapter>&)> observer)
{
    AdapterMonitor::Instance().Register(std::move(executor), std::move(observer));
}

}  // namespace ks::device
