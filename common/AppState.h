// The process-wide record of who and where this program is: a uuid made for
// this run, the display name, the product version, the command server's port
// and its index in the port table, two window counters, and the current
// network adapter with the call-backs that want to hear of its changes.
//
// The first GetInstance() starts the network monitor; its thread reports
// every change of the current adapter, which AppState passes on to each
// registered call-back, in registration order, on that thread.
//
// Threads and locks:
// - m_callbackMutex (not recursive) guards the call-back list, the call at
//   registration and every change delivery. A call-back therefore must not
//   call RegisterNetInfoCallback or UnRegisterNetInfoCallback.
// - m_stateMutex guards the current record and the client name; it is held
//   only while they are copied or replaced, never while a call-back runs, so
//   GetNetworkInfo and GetClientName are safe anywhere, also in a call-back.
// - The counters are atomic; the port is set once before senders connect.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <type_traits>

#include "commonry_export.h"
#include "platform/netinfo/NetworkInfo.h"

using NetInfoCallback = std::function<void(NetworkInfo)>;

class NetworkMonitor;

class COMMONRY_EXPORT AppState {
public:
    // The command server tries these ports in this order.
    static constexpr uint16_t kCmdServerPorts[4] = {7385, 29736, 2067, 39458};

    static AppState* GetInstance();

    std::string GetUuid();
    // The stored name, else "DeviceName" of the settings, else a name built
    // from the program file's name and a four-digit machine suffix (stored
    // and written as "DeviceName").
    std::string GetClientName();
    // A different name is stored and written as "DeviceName"; an equal one
    // changes nothing.
    void SetClientName(std::string name);
    // "a.b.c.d", the product version.
    std::string GetClientVersion();

    void SetCmdServerPort(unsigned int port);
    unsigned int GetCmdServerPort();
    // Index of the port in kCmdServerPorts, or -1.
    int GetCmdServerPortIndex();

    void SetShowingWindowCount(int count);
    int GetShowingWindowCount();
    void AddScreenGroupShowingWindowCount();
    void DecScreenGroupShowingWindowCount();
    int GetScreenGroupShowingWindowCount();

    NetworkInfo GetNetworkInfo();

    // Appends the call-back and calls it once at once, on this thread, with
    // the current record. An empty call-back is ignored.
    void RegisterNetInfoCallback(NetInfoCallback callback);

    // Removes the first registered entry that is the same call-back: the same
    // bind expression (handler and object) or lambda, compared by value. Pass
    // the expression itself, as it was passed to RegisterNetInfoCallback:
    //   RegisterNetInfoCallback(std::bind(&Ctrl::OnNetwork, this, _1));
    //   UnRegisterNetInfoCallback(std::bind(&Ctrl::OnNetwork, this, _1));
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, NetInfoCallback>>>
    void UnRegisterNetInfoCallback(F callback)
    {
        using Target = std::decay_t<F>;
        const Target key(std::move(callback));
        RemoveFirstCallback([&key](const NetInfoCallback& entry) {
            const Target* held = entry.template target<Target>();
            return held && std::memcmp(static_cast<const void*>(held), static_cast<const void*>(&key),
                                       sizeof(Target)) == 0;
        });
    }
    // A call-back already wrapped in std::function is recognised only when it
    // wraps a plain function (std::function has no equality of its own).
    void UnRegisterNetInfoCallback(NetInfoCallback callback);

private:
    friend class AppStateTestAccess;

    explicit AppState(bool watchNetwork);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The network monitor's call-back, on its thread.
    void SetNetworkInfo(NetworkInfo info);
    void RemoveFirstCallback(const std::function<bool(const NetInfoCallback&)>& same);

    NetworkInfo m_networkInfo;           // under m_stateMutex
    std::string m_uuid;                  // fixed after construction
    std::string m_clientName;            // under m_stateMutex
    std::atomic<unsigned int> m_cmdServerPort{0};
    std::atomic<int> m_showingWindowCount{0};
    std::list<NetInfoCallback> m_callbacks;  // under m_callbackMutex
    std::mutex m_callbackMutex;
    std::atomic<int> m_screenGroupShowingWindowCount{0};
    std::mutex m_stateMutex;
    std::string m_clientVersion;         // under m_stateMutex, kept once not empty
    NetworkMonitor* m_monitor = nullptr; // the process-wide monitor, never destroyed
};
