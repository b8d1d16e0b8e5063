// The settings page's announcements, heard by a real multicast listener on
// the other end of a veth link. Building the page is what creates the
// controller hub and binds the command port, which happens once per
// process, so the page runs in a fresh copy of this program inside the
// test's network namespace (with its own Xvfb); the listener sits in a
// second namespace behind the link, as a sender on the room's network.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/DeviceNameChangeDialog.h"
#include "app/settings/SettingWidget.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "tests/app/discovery/DiscoveryNet.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

using disctest::Datagram;
using disctest::PeerNamespace;
using disctest::PeerSocket;
using kswin::Child;

namespace {

// Set for the copy of the program that runs inside the namespace.
const char kLocalEnv[] = "KS_SETTINGS_NETNS_LOCAL";
const char kPeerEnv[] = "KS_SETTINGS_NETNS_PEER";
const char kIfEnv[] = "KS_SETTINGS_NETNS_IF";
const char kPeerIfEnv[] = "KS_SETTINGS_NETNS_PEER_IF";

std::string Alive(const std::string& location, const std::string& name)
{
    AppState* state = AppState::GetInstance();
    return disctest::Message({"NOTIFY * HTTP/1.1", "CACHE-CONTROL: max-age=1800", "LOCATION: " + location,
                              "NTS: ssdp:alive", "ST: _pxmcast._tcp", "USN: " + state->GetUuid(), "NAME: " + name,
                              R"(PXM-DATA: {"pv":"60","dv":")" + state->GetClientVersion() + R"(","ps":""})"});
}

std::string Bye(const std::string& name)
{
    return disctest::Message({"NOTIFY * HTTP/1.1", "CACHE-CONTROL: max-age=1800", "NTS: ssdp:bye",
                              "ST: _pxmcast._tcp", "USN: " + AppState::GetInstance()->GetUuid(), "NAME: " + name});
}

// The next two datagrams are `text`, sent to .250 and then to .150.
void ExpectMulticast(PeerSocket& listener, const std::string& text)
{
    Datagram first, second;
    ASSERT_TRUE(listener.Receive(&first)) << "nothing multicast; expected\n" << text;
    ASSERT_TRUE(listener.Receive(&second)) << "multicast to one group only";
    EXPECT_EQ(first.text, text);
    EXPECT_EQ(first.to, "239.255.255.250");
    EXPECT_EQ(second.text, text);
    EXPECT_EQ(second.to, "239.255.255.150");
}

void Rename(SettingWidget& page, const QString& name)
{
    QTimer::singleShot(0, [name] {
        auto* dialog = kswin::FindShown<DeviceNameChangeDialog>();
        ASSERT_NE(dialog, nullptr) << "no name dialog";
        dialog->findChild<QLineEdit*>()->setText(name);
        dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    });
    Child<QPushButton>(&page, "deviceNameButton")->click();
    kswin::Drain();
}

}  // namespace

TEST(SettingWidgetInNamespace, AnnouncesWhileBuiltThenFollowsTheSwitchAndTheName)
{
    const char* local = std::getenv(kLocalEnv);
    if (!local)
        GTEST_SKIP() << "runs only inside the namespace of SettingWidgetDiscovery";
    const kstest::NamespaceAddresses addr{local, std::getenv(kPeerEnv), std::getenv(kIfEnv),
                                          std::getenv(kPeerIfEnv)};
    PeerNamespace peer(addr);
    ASSERT_TRUE(peer.Ready()) << peer.Why();
    PeerSocket listener(peer, addr.peer, 1990, true);
    ASSERT_TRUE(listener.Valid());
    // The page announces on the adapter that AppState reports.
    AppState* state = AppState::GetInstance();
    ASSERT_TRUE(kstest::WaitUntil([&] { return state->GetNetworkInfo().ip == addr.local; }));
    ASSERT_EQ(state->GetCmdServerPort(), 0u) << "the hub exists already";
    state->SetClientName("Room-1");

    ConfigSys::SetServiceDiscovery(true);
    auto page = std::make_unique<SettingWidget>();
    page->show();  // the name it shows is the one a rename compares with
    kswin::Drain();
    // Only with the bound port (the page asks first before the command port
    // exists, then from the network call-back): a sender never learns port 0.
    const std::string port = std::to_string(state->GetCmdServerPort());
    ASSERT_NE(port, "0");
    const std::string location = addr.local + ":" + port;
    ExpectMulticast(listener, Alive(location, "Room-1"));

    // The same name changes nothing: the next multicast is the switch's bye.
    Rename(*page, QStringLiteral("Room-1"));
    auto* discovery = Child<QCheckBox>(page.get(), "serviceDiscoveryButton");
    ASSERT_TRUE(discovery->isChecked());
    discovery->click();
    ExpectMulticast(listener, Bye("Room-1"));
    EXPECT_FALSE(ConfigSys::GetServiceDiscovery());
    discovery->click();
    ExpectMulticast(listener, Alive(location, "Room-1"));
    EXPECT_TRUE(ConfigSys::GetServiceDiscovery());

    // A new name: the page's bye under the old name, then the service
    // replaces its identity (its own bye already names the new one).
    Rename(*page, QStringLiteral("Room-2"));
    ExpectMulticast(listener, Bye("Room-1"));
    ExpectMulticast(listener, Bye("Room-2"));
    ExpectMulticast(listener, Alive(location, "Room-2"));

    // Switched off and stored so: a page built now announces nothing until
    // it is switched on.
    Child<QCheckBox>(page.get(), "serviceDiscoveryButton")->click();
    ExpectMulticast(listener, Bye("Room-2"));
    page.reset();
    SettingWidget quiet;
    kswin::Drain();
    EXPECT_FALSE(Child<QCheckBox>(&quiet, "serviceDiscoveryButton")->isChecked());
    Child<QCheckBox>(&quiet, "serviceDiscoveryButton")->click();
    ExpectMulticast(listener, Alive(location, "Room-2"));
    Datagram extra;
    EXPECT_FALSE(listener.Pending(&extra)) << extra.text;
}

TEST(SettingWidgetDiscovery, AnnouncementsOnARealLink)
{
    if (std::getenv(kLocalEnv))
        GTEST_SKIP() << "inside the namespace";
    KS_RUN_IN_NETNS(addr, {
        kstest::ChildProcess child(
            {kstest::SelfPath(), "--gtest_filter=SettingWidgetInNamespace.*"},
            {{kLocalEnv, addr.local}, {kPeerEnv, addr.peer}, {kIfEnv, addr.ifname}, {kPeerIfEnv, addr.peerIfname}});
        if (!child.started())
            return 2;
        const int code = child.Wait(120000);
        const std::string output = child.output();
        if (code != 0 || output.find("[  PASSED  ] 1 test") == std::string::npos) {
            std::fprintf(stderr, "%s\n", output.c_str());
            return code != 0 ? code : 3;
        }
        return 0;
    });
}
