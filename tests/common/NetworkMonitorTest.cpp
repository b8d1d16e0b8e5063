// Choosing the current adapter, and what the polling thread reports for a
// scripted series of adapter queries.
#include <atomic>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "common/NetworkMonitor.h"
#include "tests/support/TestSupport.h"

namespace {

// Builds adapter records by hand and feeds them to the network monitor, so no real interface is
// needed. The selection rule is tested as a plain function from a list to one record. The other
// tests pass in a query function and a polling interval; the monitor calls the query repeatedly on
// its own thread and hands changes of the current adapter to the callbacks. What those lambdas
// share with the test is therefore guarded by a mutex or atomic. The index comes from the fourth
// character of the name, which must be a digit: "eth0" gives 1 and "wlp2" gives 3.
NetworkInfo Adapter(const char* ifname, int32_t type, bool connected, const char* ip)
{
    NetworkInfo i;
    i.index = ifname[3] - '0' + 1;
    i.connected = connected;
    i.type = type;
    i.adapterName = ifname;
    i.ip = ip;
    i.name = ifname;
    return i;
}

// A connected wireless adapter wins over a wired one wherever it stands in the list. Among equals
// the rule differs by kind: the first wired one is kept, but a later wireless one replaces an
// earlier one, so wlp0, eth0, wlp1 gives wlp1 with 10.0.3.1.
TEST(NetworkMonitorTest, PicksWirelessFirstThenTheFirstWired)
{
    const NetworkInfo wiredA = Adapter("eth0", kNetworkWired, true, "10.0.0.1");
    const NetworkInfo wiredB = Adapter("eth1", kNetworkWired, true, "10.0.1.1");
    const NetworkInfo wifiA = Adapter("wlp0", kNetworkWireless, true, "10.0.2.1");
    const NetworkInfo wifiB = Adapter("wlp1", kNetworkWireless, true, "10.0.3.1");
    const NetworkInfo downWifi = Adapter("wlp2", kNetworkWireless, false, "10.0.4.1");
    const NetworkInfo other = Adapter("tun0", kNetworkOther, true, "10.0.5.1");
    const struct {
        const char* what;
        std::list<NetworkInfo> adapters;
        const char* current;  // ip, or "" for the empty record
    } cases[] = {
        {"wired and wireless", {wiredA, wifiA}, "10.0.2.1"},
        {"two wired: the first", {wiredA, wiredB}, "10.0.0.1"},
        {"two wireless: the last", {wifiA, wiredA, wifiB}, "10.0.3.1"},
        {"not connected is skipped", {wiredA, downWifi}, "10.0.0.1"},
        {"other kinds are ignored", {other}, ""},
        {"no adapter", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NetworkInfo current = NetworkMonitor::SelectCurrent(c.adapters);
        EXPECT_EQ(current.ip, c.current);
        // An empty address alone could also come from a half-filled record, so the type and the
        // connected flag are checked as well.
        if (!*c.current) {
            EXPECT_EQ(current.type, kNetworkNone);
            EXPECT_FALSE(current.connected);
        }
    }
}

// Plays a fixed script of query results, one per poll, and then counts the reports. A failed query
// must not be mistaken for an empty list: the first keeps the last known adapter, the second means
// that the network is gone.
TEST(NetworkMonitorTest, ReportsChangesOnlyAndSurvivesFailedQueries)
{
    NetworkInfo a = Adapter("eth0", kNetworkWired, true, "10.0.0.1");
    NetworkInfo aLists = a;
    aLists.gateways = {"10.0.0.254"};
    NetworkInfo aMoved = a;
    aMoved.ip = "10.0.0.2";
    struct Step {
        bool ok;
        std::list<NetworkInfo> adapters;
    };
    const std::vector<Step> steps = {
        {false, {}},      // failing before anything is known: nothing reported
        {true, {}},       // no adapter at start: nothing reported
        {true, {a}},      // reported
        {true, {aLists}}, // only the lists differ: not reported
        {false, {}},      // failure keeps a: not "no network"
        {true, {a}},      // still a: not reported
        {true, {aMoved}}, // new address: reported once
        {true, {}},       // gone: the empty record is reported
    };
    // Guards the call counter and both report lists, which the polling thread changes while the
    // test waits.
    std::mutex m;
    size_t calls = 0;
    std::vector<NetworkInfo> reports;
    std::vector<NetworkInfo> second;
    {
        NetworkMonitor monitor(
            {[&](NetworkInfo i) {
                 std::lock_guard<std::mutex> l(m);
                 reports.push_back(i);
             },
             [&](NetworkInfo i) {
                 std::lock_guard<std::mutex> l(m);
                 second.push_back(i);
             }},
            [&](std::list<NetworkInfo>* out) {
                std::lock_guard<std::mutex> l(m);
                // After the eight scripted steps the index stays at 7, so each further poll
                // repeats the empty list.
                const Step& s = steps[std::min(calls, steps.size() - 1)];
                ++calls;
                *out = s.adapters;
                return s.ok;
            },
            std::chrono::milliseconds(1));
        ASSERT_TRUE(kstest::WaitUntil([&] {
            std::lock_guard<std::mutex> l(m);
            // More than 10 calls means that the last step was followed by at least three repeats.
            // They give the monitor time to report the empty record, and to show that it does not
            // report it again.
            return calls > steps.size() + 2;
        }));
    }
    // Read without the lock, which relies on the monitor's destructor at the end of the block
    // above having ended the polling. The three reports are the first address, the moved address
    // and the loss of the adapter.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].ip, "10.0.0.1");
    EXPECT_EQ(reports[1].ip, "10.0.0.2");
    EXPECT_EQ(reports[2].type, kNetworkNone);
    // Every registered callback gets each report, not just the first in the list.
    ASSERT_EQ(second.size(), 3u);
    EXPECT_TRUE(kstest::LogContains("adapter query failed"));
}

TEST(NetworkMonitorTest, AQueryThatThrowsDoesNotStopThePolling)
{
    std::atomic<int> calls{0};
    std::atomic<int> reports{0};
    {
        NetworkMonitor monitor({[&](NetworkInfo) { ++reports; }},
                               [&](std::list<NetworkInfo>* out) -> bool {
                                   // Only the first query throws. The later ones return the same
                                   // adapter, so a single report is due, from the second query.
                                   if (++calls == 1)
                                       throw std::runtime_error("netlink gone");
                                   *out = {Adapter("eth0", kNetworkWired, true, "10.0.0.1")};
                                   return true;
                               },
                               std::chrono::milliseconds(1));
        // Waiting for a fourth call as well lets at least one more identical result pass after the
        // report, and a repeated report would then show.
        ASSERT_TRUE(kstest::WaitUntil([&] { return reports.load() == 1 && calls.load() > 3; }));
    }
    EXPECT_EQ(reports.load(), 1);
}

TEST(NetworkMonitorTest, DestroyedWhileItSleepsBetweenQueries)
{
    std::atomic<int> calls{0};
    // Held by pointer so that the destructor can be started from another thread. The callback list
    // is empty because only the number of queries matters here.
    auto monitor = std::make_unique<NetworkMonitor>(std::list<NetworkMonitor::Callback>{},
                                                    [&](std::list<NetworkInfo>*) {
                                                        ++calls;
                                                        return true;
                                                    },
                                                    std::chrono::hours(1));
    // The first query must have happened before the destruction starts; after it the thread has
    // nothing left to do but sleep.
    ASSERT_TRUE(kstest::WaitUntil([&] { return calls.load() == 1; }));
    // An hour's sleep between queries: only the wake of the destructor ends it.
    auto destroyed = std::async(std::launch::async, [&] { monitor.reset(); });
    // A wait of zero seconds only asks for the state, so a destructor that hangs shows up as a
    // failed wait here instead of blocking inside the condition.
    ASSERT_TRUE(kstest::WaitUntil(
        [&] { return destroyed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // Being woken by the destructor must end the loop, not start another query.
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
