// Internal to Commonry: watches the machine's network adapters from a thread
// of its own and reports the current adapter whenever its record changes.
//
// Current adapter: among the connected adapters of the query, wireless ones
// win over wired ones; among wireless adapters the one listed last wins, among
// wired ones the one listed first; other kinds are ignored. No connected
// adapter gives the empty record. A failed query keeps the last report: a
// broken query must not look like "no network".
//
// Threads: the call-backs are fixed at construction and run on the monitor
// thread, which alone runs the query. The thread starts in the constructor;
// the destructor wakes it from its sleep between queries and joins it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

#include "platform/netinfo/NetworkInfo.h"
#include "platform/thread/WorkerThread.h"

class NetworkMonitor : private ks::platform::WorkerThread {
public:
    using Callback = std::function<void(NetworkInfo)>;
    // Fills the list and says true, or says false when the adapters could not be read.
    using Query = std::function<bool(std::list<NetworkInfo>*)>;

    static constexpr std::chrono::milliseconds kPollPeriod{2000};

    // The process-wide monitor over the machine's adapters.
    explicit NetworkMonitor(Callback callback);
    // `query` empty: the machine's adapters.
    NetworkMonitor(std::list<Callback> callbacks, Query query, std::chrono::milliseconds period);
    // Stops and joins the thread (the process-wide one is never destroyed).
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    static NetworkInfo SelectCurrent(const std::list<NetworkInfo>& adapters);
    // The change test: index, kind and the four texts; the connected flag and
    // the lists take no part.
    static bool Differs(const NetworkInfo& a, const NetworkInfo& b);

private:
    void WorkingThread() override;

    const std::list<Callback> m_callbacks;
    Query m_query;
    const std::chrono::milliseconds m_period;
    std::mutex m_wakeMutex;  // guards nothing but the sleep
    std::condition_variable m_wake;
};
