/*
 * Polls the network adapters on a worker thread and tells the call-backs when the chosen adapter
 * changes. Each round queries the list, picks one adapter with SelectCurrent and compares it with
 * the last one reported. Losing every usable adapter is a change too and is reported as a default
 * NetworkInfo, whereas starting without one reports nothing. Call-backs run on the worker thread,
 * so a slow one delays the next poll.
 */
#include "common/NetworkMonitor.h"

#include <exception>
#include <memory>

#include "platform/log/Logger.h"
#include "platform/log/WorkerFaultLog.h"
#include "platform/netinfo/Netprobe.h"

constexpr std::chrono::milliseconds NetworkMonitor::kPollPeriod;

NetworkMonitor::NetworkMonitor(Callback callback)
    : NetworkMonitor(std::list<Callback>{std::move(callback)}, Query(), kPollPeriod)
{
}

NetworkMonitor::NetworkMonitor(std::list<Callback> callbacks, Query query, std::chrono::milliseconds period)
    : WorkerThread(kslog::LogWorkerFault), m_callbacks(std::move(callbacks)), m_query(std::move(query)), m_period(period)
{
    Start();
}

NetworkMonitor::~NetworkMonitor()
{
    StopAndWake([this] {
        // Taking the mutex keeps the notification from falling between the loop's check of
        // m_running and its wait, where it would be lost.
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_wake.notify_all();
    });
}

NetworkInfo NetworkMonitor::SelectCurrent(const std::list<NetworkInfo>& adapters)
{
    std::list<const NetworkInfo*> candidates;
    for (const NetworkInfo& info : adapters) {
        if (!info.connected)
            continue;
        // Wireless goes ahead of wired. Of several wireless adapters the last listed wins, of
        // several wired ones the first: eth0, wlan0, wlan1, all connected, gives wlan1.
        if (info.type == kNetworkWireless)
            candidates.push_front(&info);
        else if (info.type == kNetworkWired)
            candidates.push_back(&info);
    }
    return candidates.empty() ? NetworkInfo() : *candidates.front();
}

bool NetworkMonitor::Differs(const NetworkInfo& a, const NetworkInfo& b)
{
    return a.index != b.index || a.type != b.type || a.adapterName != b.adapterName || a.ip != b.ip ||
           a.mac != b.mac || a.name != b.name;
}

void NetworkMonitor::WorkingThread()
{
    std::unique_ptr<ks::platform::Netprobe> probe;
    if (!m_query) {
        probe = std::make_unique<ks::platform::Netprobe>();
        m_query = [&probe](std::list<NetworkInfo>* out) {
            bool ok = false;
            *out = probe->GetNetworkInfos(&ok);
            return ok;
        };
    }
    NetworkInfo last;
    bool failing = false;
    while (m_running) {
        std::list<NetworkInfo> adapters;
        bool ok = false;
        try {
            ok = m_query(&adapters);
        } catch (const std::exception& e) {
            KSLOG(3) << "adapter query threw: " << e.what();
        } catch (...) {
            KSLOG(3) << "adapter query threw";
        }
        if (!ok) {
            // Only the first failure in a row is logged; `last` stays, so a passing failure does
            // not look like a lost network.
            if (!failing)
                KSLOG(2) << "adapter query failed, keeping " << (last.ip.empty() ? "no adapter" : last.ip);
            failing = true;
        } else {
            failing = false;
            NetworkInfo current = SelectCurrent(adapters);
            if (Differs(current, last)) {
                // Stored before the call-backs run, so one that throws is not called again for the
                // same change.
                last = current;
                for (const Callback& cb : m_callbacks) {
                    if (!cb)
                        continue;
                    try {
                        cb(last);
                    } catch (const std::exception& e) {
                        KSLOG(3) << "network call-back threw: " << e.what();
                    } catch (...) {
                        KSLOG(3) << "network call-back threw";
                    }
                }
            }
        }
        std::unique_lock<std::mutex> lock(m_wakeMutex);
        m_wake.wait_for(lock, m_period, [this] { return !m_running; });
    }
    m_query = Query();  // drops the reference to the probe before it goes
}
