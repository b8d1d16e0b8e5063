// Client state: port index, uuid form, counters, the display name with the
// settings file, and the network call-backs.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/AppState.h"
#include "common/CharacterSet.h"
#include "common/ConfigSys.h"
#include "common/PathUtils.h"
#include "tests/common/CommonryFixtures.h"

// Reaches the private constructor and the monitor's call-back, so that each
// test has an instance of its own without a monitor thread.
class AppStateTestAccess {
public:
    static AppState* Make() { return new AppState(false); }
    static void Destroy(AppState* s) { delete s; }
    static void Report(AppState* s, NetworkInfo info) { s->SetNetworkInfo(std::move(info)); }
};

namespace {

class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override { state = AppStateTestAccess::Make(); }
    void TearDown() override { AppStateTestAccess::Destroy(state); }
    AppState* state = nullptr;
};

NetworkInfo Adapter(const std::string& ip, int32_t type = kNetworkWired)
{
    NetworkInfo i;
    i.index = 2;
    i.connected = true;
    i.type = type;
    i.adapterName = "eth0";
    i.ip = ip;
    i.mac = "52:54:00:12:34:56";
    i.name = "eth0";
    return i;
}

// A handler on an object, registered the way the screen group does it.
struct Listener {
    std::vector<NetworkInfo> seen;
    void OnNetwork(NetworkInfo info) { seen.push_back(std::move(info)); }
};

TEST_F(AppStateTest, PortIndexFollowsThePortTable)
{
    const struct {
        unsigned port;
        int index;
    } cases[] = {{0, -1}, {7385, 0}, {29736, 1}, {2067, 2}, {39458, 3}, {7386, -1}, {49200, -1}};
    for (const auto& c : cases) {
        state->SetCmdServerPort(c.port);
        EXPECT_EQ(state->GetCmdServerPort(), c.port);
        EXPECT_EQ(state->GetCmdServerPortIndex(), c.index) << c.port;
    }
}

TEST_F(AppStateTest, UuidVersionAndCounters)
{
    const std::string uuid = state->GetUuid();
    EXPECT_TRUE(commonrytest::IsUuidText(uuid)) << uuid;
    EXPECT_EQ(state->GetUuid(), uuid);
    AppState* other = AppStateTestAccess::Make();
    EXPECT_NE(other->GetUuid(), uuid);
    AppStateTestAccess::Destroy(other);

    const std::string version = state->GetClientVersion();
    EXPECT_EQ(version, KS_TEST_PROJECT_VERSION);

    state->SetShowingWindowCount(4);
    EXPECT_EQ(state->GetShowingWindowCount(), 4);
    state->AddScreenGroupShowingWindowCount();
    state->DecScreenGroupShowingWindowCount();
    state->DecScreenGroupShowingWindowCount();
    EXPECT_EQ(state->GetScreenGroupShowingWindowCount(), -1);
}

TEST_F(AppStateTest, ClientNameIsBuiltOnceAndKeptInTheSettings)
{
    const std::string file = CharacterSet::WstringToString(TQUtils::PathUtils::GetShareAppWPath()) + "/Config.ini";
    std::filesystem::remove(file);
    ConfigSys::ReadConfig();

    const std::string built = state->GetClientName();
    EXPECT_TRUE(commonrytest::IsNameWithSuffix(built, "commonry_tests")) << built;
    EXPECT_EQ(kstest::ReadFile(file), "[GENERAL]\nDeviceName=" + built + "\n");

    // Equal name: nothing written.
    kstest::WriteFile(file, "[GENERAL]\n");
    state->SetClientName(built);
    EXPECT_EQ(kstest::ReadFile(file), "[GENERAL]\n");
    state->SetClientName("Room 4");
    EXPECT_EQ(state->GetClientName(), "Room 4");
    EXPECT_EQ(kstest::ReadFile(file), "[GENERAL]\nDeviceName=Room 4\n");

    // A new instance (a restart) takes the name from the settings.
    AppState* restarted = AppStateTestAccess::Make();
    EXPECT_EQ(restarted->GetClientName(), "Room 4");
    AppStateTestAccess::Destroy(restarted);

    // The empty name is stored and written; the next read builds one again.
    state->SetClientName("");
    EXPECT_EQ(kstest::ReadFile(file), "[GENERAL]\nDeviceName=\n");
    EXPECT_EQ(state->GetClientName(), built);
}

TEST_F(AppStateTest, CallBacksHearTheStateAtRegistrationAndEveryChange)
{
    Listener a;
    Listener b;
    state->RegisterNetInfoCallback(std::bind(&Listener::OnNetwork, &a, std::placeholders::_1));
    ASSERT_EQ(a.seen.size(), 1u);
    EXPECT_EQ(a.seen[0].type, kNetworkNone);
    EXPECT_FALSE(a.seen[0].connected);
    state->RegisterNetInfoCallback(NetInfoCallback());  // ignored

    AppStateTestAccess::Report(state, Adapter("10.0.0.5"));
    state->RegisterNetInfoCallback(std::bind(&Listener::OnNetwork, &b, std::placeholders::_1));
    ASSERT_EQ(b.seen.size(), 1u);
    EXPECT_EQ(b.seen[0].ip, "10.0.0.5");

    // Only the connected flag or the lists differ: not a change.
    NetworkInfo same = Adapter("10.0.0.5");
    same.connected = false;
    same.gateways = {"10.0.0.1"};
    same.dnsServers = {"10.0.0.1"};
    AppStateTestAccess::Report(state, same);
    EXPECT_EQ(a.seen.size(), 2u);
    EXPECT_EQ(state->GetNetworkInfo().gateways.size(), 0u);

    AppStateTestAccess::Report(state, Adapter("10.0.0.6", kNetworkWireless));
    EXPECT_EQ(a.seen.size(), 3u);
    EXPECT_EQ(b.seen.size(), 2u);
    EXPECT_EQ(b.seen.back().ip, "10.0.0.6");

    // Unregistering b's handler leaves a's; an unknown one removes nothing.
    Listener never;
    state->UnRegisterNetInfoCallback(std::bind(&Listener::OnNetwork, &never, std::placeholders::_1));
    state->UnRegisterNetInfoCallback(std::bind(&Listener::OnNetwork, &b, std::placeholders::_1));
    AppStateTestAccess::Report(state, NetworkInfo());  // the last adapter went away
    EXPECT_EQ(b.seen.size(), 2u);
    ASSERT_EQ(a.seen.size(), 4u);
    EXPECT_EQ(a.seen.back().type, kNetworkNone);
}

TEST_F(AppStateTest, CallBackMayReadTheStateItIsTold)
{
    std::vector<std::string> seen;
    auto reader = [this, &seen](NetworkInfo info) {
        seen.push_back(info.ip + "|" + state->GetNetworkInfo().ip + "|" + state->GetClientName());
    };
    state->SetClientName("Room");
    state->RegisterNetInfoCallback(reader);
    AppStateTestAccess::Report(state, Adapter("192.168.1.20"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "192.168.1.20|192.168.1.20|Room");
    state->UnRegisterNetInfoCallback(reader);
    AppStateTestAccess::Report(state, Adapter("192.168.1.21"));
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
