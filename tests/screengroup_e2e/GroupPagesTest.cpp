// Two receivers of this build with their main windows and real screen-group
// pages, each in a network namespace of its own with its own Xvfb, form a
// screen group the way their users do: the test moves the pointer, clicks
// and types through XTest on each receiver's display, and the receiver
// program only says where a widget is and what its pages show. Joining by
// the pin code typed into the six boxes and by the host picked from the
// discovered list, the broadcast started and stopped from the host page,
// the stored role resumed after each restart, a host that vanishes, a pin
// code that decodes to nothing, and the host page's cancel button.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/screengroup_e2e/ScreenProbe.h"
#include "tests/support/GroupNet.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"

namespace {

using sge::Answer;
using sge::AnswerBecomes;
using sge::Receiver;

// The container's pages.
constexpr int kMainPage = 0, kHostPage = 1, kGuestPage = 2, kConnectPage = 3;

const std::string kGroup = "screenCopyPageWidget/";
const std::string kHostList = kGroup + "screenGroupHostPage/listWidget";
const std::string kGuestList = kGroup + "guestPage/listWidget";

constexpr auto kHang = std::chrono::seconds(60);


struct Spot {
    bool shown = false;
    int x = 0, y = 0;
    bool enabled = false;
};

Spot Where(Receiver& r, const std::string& path)
{
    std::istringstream in(Answer(r, "where " + path));
    Spot s;
    int shown = 0, enabled = 0;
    in >> shown >> s.x >> s.y >> enabled;
    s.shown = shown == 1;
    s.enabled = enabled == 1;
    return s;
}

// Waits until the widget is shown and takes input, then clicks its middle
// on the receiver's screen.
::testing::AssertionResult Click(Receiver& r, const std::string& path)
{
    Spot s;
    if (!kstest::WaitUntil([&] { return (s = Where(r, path)).shown && s.enabled; }, kHang))
        return ::testing::AssertionFailure() << path << " never showed enabled\n" << r.peer->Transcript();
    if (!r.screen.Click(s.x, s.y))
        return ::testing::AssertionFailure() << "no XTest on " << r.display();
    return ::testing::AssertionSuccess();
}

// The screen-group container on that page (whichever page the main window
// shows).
::testing::AssertionResult ShowsGroupPage(Receiver& r, int index)
{
    const std::string expected = " " + std::to_string(index);
    std::string seen;
    if (kstest::WaitUntil([&] {
            seen = Answer(r, "page");
            return seen.size() >= expected.size() && seen.compare(seen.size() - expected.size(), expected.size(), expected) == 0;
        }, kHang))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "page " << seen << ", not " << expected << "\n" << r.peer->Transcript();
}

// The page answer begins with `prefix`.
bool PageBecomes(Receiver& r, const std::string& prefix)
{
    return kstest::WaitUntil([&] { return Answer(r, "page").rfind(prefix, 0) == 0; }, kHang);
}

// The user opens the main window's menu and picks the screen group.
::testing::AssertionResult OpenGroupPage(Receiver& r)
{
    if (!PageBecomes(r, "1 homepageWidget "))
        return ::testing::AssertionFailure() << "no home page: " << Answer(r, "page") << "\n" << r.peer->Transcript();
    // The window may be shown to Qt a moment before the X server maps it: a
    // click that found nothing to open is made again.
    const bool menu = kstest::WaitUntil([&] {
        return Click(r, "KSMainWindow/morePushButton") &&
               kstest::WaitUntil([&] { return Where(r, "MoreDialog/screenCopyFrame").shown; },
                                 std::chrono::seconds(2));
    }, kHang);
    if (!menu)
        return ::testing::AssertionFailure() << "the menu never opened\n" << r.peer->Transcript();
    if (auto clicked = Click(r, "MoreDialog/screenCopyFrame"); !clicked)
        return clicked;
    if (!PageBecomes(r, "1 screenCopyPageWidget "))
        return ::testing::AssertionFailure() << "page " << Answer(r, "page");
    return ::testing::AssertionSuccess();
}

std::string Rows(Receiver& r, const std::string& list) { return Answer(r, "rows " + list); }

// The index of the row named `name` in a rows answer, -1 when none is.
int RowOf(const std::string& rows, const std::string& name)
{
    std::istringstream in(rows);
    std::string word;
    in >> word;  // the count
    for (int i = 0; in >> word; ++i)
        if (word.rfind(name + ":", 0) == 0)
            return i;
    return -1;
}

// The six characters the host's home page shows as its pin code.
std::string ShownPinCode(Receiver& host)
{
    std::string code;
    kstest::WaitUntil([&] {
        code.clear();
        for (char c : Answer(host, "text KSMainWindow/pinCode"))
            if (std::isalnum(static_cast<unsigned char>(c)))
                code += c;
        return code.size() == 6;
    }, kHang);
    return code;
}

// The six boxes' characters, left to right (an empty one answers "-").
std::string Boxes(Receiver& r)
{
    std::string boxes;
    for (int i = 1; i <= 6; ++i)
        boxes += Answer(r, "text " + kGroup + "guestPage/number" + std::to_string(i));
    return boxes;
}

// The last `count` lines of the receiver's event log: whether a code was
// handed on, and how its join ended.
std::string LogTail(Receiver& r, size_t count)
{
    const std::vector<std::string> lines = sge::EventLog(r);
    std::string tail;
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        tail += lines[i] + "\n";
    return tail;
}

// Both receivers with their main windows in a group net (the host in node
// 0, the member in node 1), both on their screen-group pages.
class GroupPages : public ::testing::Test {
protected:
    // `nodes` beyond the two receivers' are other hosts of the network.
    void Start(int nodes = 2)
    {
        net = std::make_unique<kstest::GroupNet>(nodes);
        SKIP_WITHOUT_NET(*net);
        host = std::make_unique<Receiver>(*net, 0, KS_GROUP_RECEIVER, std::vector<std::string>{"pages"});
        member = std::make_unique<Receiver>(*net, 1, KS_GROUP_RECEIVER, std::vector<std::string>{"pages"});
        ASSERT_TRUE(host->ready() && member->ready()) << host->why() << member->why();
        ASSERT_TRUE(OpenGroupPage(*host));
        ASSERT_TRUE(OpenGroupPage(*member));
    }

    // The host takes its role; the member takes the guest role.
    void TakeRoles()
    {
        ASSERT_TRUE(Click(*host, kGroup + "mainPage/hostButton"));
        ASSERT_TRUE(ShowsGroupPage(*host, kHostPage));
        ASSERT_TRUE(Click(*member, kGroup + "mainPage/guestButton"));
        ASSERT_TRUE(ShowsGroupPage(*member, kGuestPage));
    }

    // The member picks the host from its discovered list.
    void JoinFromList()
    {
        ASSERT_TRUE(AnswerBecomes(*member, "rows " + kGuestList, "1 " + HostName() + ":0"))
            << Rows(*member, kGuestList) << "\n" << member->peer->Transcript();
        ASSERT_TRUE(Click(*member, kGuestList + "/@0/shareButton"));
        ExpectJoined();
    }

    // The member's connect page shows the group and the host lists it.
    void ExpectJoined()
    {
        ASSERT_TRUE(ShowsGroupPage(*member, kConnectPage));
        EXPECT_TRUE(AnswerBecomes(*member, "setting ScreenGroupSecondStatus", "Connected"))
            << member->peer->Transcript();
        EXPECT_TRUE(AnswerBecomes(*host, "rows " + kHostList, "1 " + MemberName() + ":2")) << host->peer->Transcript();
        EXPECT_TRUE(ShowsGroupPage(*member, kConnectPage));
    }

    // A UDP socket of another host of the network (node 2), sending to the
    // member's discovery port.
    struct Stranger {
        Stranger(kstest::GroupNet& net, const std::string& member) : address(net.Address(2))
        {
            net.Within(2, [&] { socket = std::make_unique<kstest::UdpSender>(); });
            if (socket)
                socket->Aim(member, 1990);
        }
        ~Stranger()
        {
            done = true;
            if (sender.joinable())
                sender.join();
        }
        int fd() const { return socket ? socket->fd() : -1; }
        bool Send(const std::string& d) { return socket->Send(d); }
        // Sends `next()` every `every` until destroyed.
        void Keep(std::function<std::string()> next, std::chrono::milliseconds every)
        {
            sender = std::thread([this, next, every] {
                while (!done) {
                    Send(next());
                    ++sent;
                    std::this_thread::sleep_for(every);
                }
            });
        }
        // A screen-group host's messages under its own address.
        std::string Bye(const std::string& usn, const std::string& name) const
        {
            return "NOTIFY * HTTP/1.1\r\nCACHE-CONTROL: max-age=1800\r\nNTS: ssdp:bye\r\n" + Headers(usn, name) +
                   "\r\n";
        }
        std::string Alive(const std::string& usn, const std::string& name) const
        {
            return "NOTIFY * HTTP/1.1\r\nCACHE-CONTROL: max-age=1800\r\n" + Location() + "NTS: ssdp:alive\r\n" +
                   Headers(usn, name) + Json();
        }
        std::string Response(const std::string& usn, const std::string& name) const
        {
            return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\n" + Location() + Headers(usn, name) + Json();
        }

        const std::string address;
        std::unique_ptr<kstest::UdpSender> socket;
        std::atomic<bool> done{false};
        std::atomic<int> sent{0};
        std::thread sender;

    private:
        std::string Location() const { return "LOCATION: " + address + ":7385\r\n"; }
        static std::string Headers(const std::string& usn, const std::string& name)
        {
            return "ST: _screengroup._tcp.\r\nUSN: " + usn + "\r\nNAME: " + name + "\r\n";
        }
        static std::string Json() { return "PXM-DATA: {\"pv\":\"60\",\"dv\":\"1.0\",\"ps\":\"\"}\r\n\r\n"; }
    };

    std::string HostName() { return Answer(*host, "name"); }
    // The usn the host announces itself under.
    std::string HostUsn()
    {
        std::string ready;
        return host->peer->Ask("ready", &ready) ? ready.substr(ready.rfind(' ') + 1) : std::string();
    }
    std::string MemberName() { return Answer(*member, "name"); }

    std::unique_ptr<kstest::GroupNet> net;
    std::unique_ptr<Receiver> host, member;
};

#define START_OR_RETURN(body)             \
    body;                                 \
    if (IsSkipped() || HasFatalFailure()) \
    return

// The member's user types the pin code the host's home page shows into the
// six boxes; the connect page shows the group and the host lists the member.
// The host's user then starts the broadcast on the host page: the member's
// play window shows the host's desktop; the stop ends that view.
TEST_F(GroupPages, PinCodeTypedIntoTheBoxesJoinsAndTheHostPageButtonBroadcasts)
{
    START_OR_RETURN(Start());
    START_OR_RETURN(TakeRoles());
    const std::string code = ShownPinCode(*host);
    ASSERT_EQ(code.size(), 6u) << Answer(*host, "text KSMainWindow/pinCode");

    ASSERT_TRUE(Click(*member, kGroup + "guestPage/number1"));
    ASSERT_TRUE(member->screen.Type(code));
    ExpectJoined();
    if (HasFatalFailure()) {
        // Which of the two it was: a character that never reached its box
        // (the boxes hold less than the code), or a join that failed after
        // the code was handed on (the guest page, shown again, cleared them).
        ADD_FAILURE() << "typed " << code << "; the boxes hold " << Boxes(*member) << "; the member's log ends with:\n"
                      << LogTail(*member, 60);
        return;
    }
    // The boxes hold what was typed, upper-cased.
    std::string typed;
    for (int i = 1; i <= 6; ++i)
        typed += Answer(*member, "text " + kGroup + "guestPage/number" + std::to_string(i));
    std::string upper = code;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(typed, upper);

    const std::string hostUuid = HostUsn();
    const std::string button = kGroup + "screenGroupHostPage/broadcastButton";
    const std::string startText = Answer(*host, "text " + button);
    ASSERT_TRUE(Click(*host, button));
    EXPECT_TRUE(AnswerBecomes(*member, "views", "1 " + hostUuid + ":g")) << member->peer->Transcript();
    EXPECT_TRUE(AnswerBecomes(*host, "status", "0 1 0")) << host->peer->Transcript();
    // The button offers the stop now, and the member's row is locked.
    EXPECT_TRUE(kstest::WaitUntil([&] { return Answer(*host, "text " + button) != startText; }, kHang));
    EXPECT_TRUE(AnswerBecomes(*host, "rows " + kHostList, "1 " + MemberName() + ":5"));

    // What the host shows comes out on the member's screen: the host's
    // user covers the host's screen with colour bars meanwhile.
    {
        const auto painter = host->screen.Painter();
        ASSERT_TRUE(painter->ok());
        painter->ShowBars();
        const auto points = sge::BarCentres();
        const std::vector<uint32_t> expected = sge::FfmpegRoundTrip(host->screen, host->folder, points);
        ASSERT_EQ(expected.size(), points.size());
        const auto screen = member->screen.Reader();
        std::vector<uint32_t> seen(points.size());
        const bool shown = kstest::WaitUntil([&] {
            bool all = true;
            for (size_t i = 0; i < points.size(); ++i) {
                seen[i] = screen->Pixel(points[i].first, points[i].second);
                all = all && sge::ColourDistance(seen[i], expected[i]) <= 12;
            }
            return all;
        }, kHang);
        std::string report;
        for (size_t i = 0; i < points.size(); ++i)
            report += " " + sge::Hex(seen[i]) + "/" + sge::Hex(expected[i]);
        EXPECT_TRUE(shown) << report;
    }

    // The bars gone, the host page's button stops the broadcast.
    ASSERT_TRUE(Click(*host, button));
    EXPECT_TRUE(AnswerBecomes(*member, "views", "0")) << member->peer->Transcript();
    EXPECT_TRUE(AnswerBecomes(*host, "status", "3 1 0")) << host->peer->Transcript();
    EXPECT_TRUE(AnswerBecomes(*host, "text " + button, startText));
    EXPECT_TRUE(AnswerBecomes(*host, "rows " + kHostList, "1 " + MemberName() + ":2"));
}

// The member picks the host from the list its discovery found; when the
// host vanishes (its program killed), the member's connect page tries the
// host again and then brings the guest page back, and the list loses it.
// A member started again after its host vanished does the same.
TEST_F(GroupPages, AHostPickedFromTheDiscoveredListIsJoinedAndOneThatVanishesIsLeft)
{
    START_OR_RETURN(Start());
    START_OR_RETURN(TakeRoles());
    START_OR_RETURN(JoinFromList());

    host->peer->Signal(SIGKILL);
    EXPECT_TRUE(ShowsGroupPage(*member, kGuestPage));
    EXPECT_TRUE(AnswerBecomes(*member, "setting ScreenGroupSecondStatus", "disconnected"));
    EXPECT_EQ(Answer(*member, "setting ScreenGroupStatus"), "IsSencondScreen");
    EXPECT_TRUE(AnswerBecomes(*member, "rows " + kGuestList, "0")) << Rows(*member, kGuestList);
    // The pin boxes take a code again.
    EXPECT_TRUE(Where(*member, kGroup + "guestPage/number1").enabled);

    // The host comes back (as host) and the member joins it again; the host
    // vanishes while the member's program is down: started again, the
    // member tries the stored host and brings the guest page back.
    host->Start();
    ASSERT_TRUE(host->ready());
    START_OR_RETURN(JoinFromList());
    ASSERT_TRUE(member->Quit()) << member->peer->Transcript();
    host->peer->Signal(SIGKILL);
    member->Start();
    ASSERT_TRUE(member->ready());
    EXPECT_TRUE(AnswerBecomes(*member, "setting ScreenGroupSecondStatus", "disconnected"))
        << member->peer->Transcript();
    EXPECT_TRUE(ShowsGroupPage(*member, kGuestPage));
}

// A code that decodes to no address (one only the pin code web service
// could answer, and this receiver has none) never connects: the connect
// page shows and the guest page comes back, the host lists nobody.
TEST_F(GroupPages, ACodeThatDecodesToNothingConnectsNowhere)
{
    START_OR_RETURN(Start());
    START_OR_RETURN(TakeRoles());
    ASSERT_TRUE(Click(*member, kGroup + "guestPage/number1"));
    ASSERT_TRUE(member->screen.Type("0abcde"));
    EXPECT_TRUE(ShowsGroupPage(*member, kGuestPage));
    EXPECT_TRUE(AnswerBecomes(*member, "setting ScreenGroupSecondStatus", "disconnected"));
    // Shown again, the boxes are empty and take a code.
    EXPECT_EQ(Answer(*member, "text " + kGroup + "guestPage/number1"), "-");
    EXPECT_TRUE(Where(*member, kGroup + "guestPage/number6").enabled);
    EXPECT_EQ(Rows(*host, kHostList), "0");
    EXPECT_EQ(Answer(*host, "status"), "3 0 0");
}

// Each stored role comes back when the receiver program starts again: a
// member that was connected connects again, one that left the group shows
// the main page and, on its guest page, the host its search found, a host
// shows its host
// page and is found again; the host
// page's cancel button gives the role up (the member's list loses the host)
// and a restart then shows the main page.
TEST_F(GroupPages, EachStoredRoleResumesAfterARestart)
{
    START_OR_RETURN(Start());
    START_OR_RETURN(TakeRoles());
    START_OR_RETURN(JoinFromList());

    // "IsSencondScreen", "Connected".
    ASSERT_TRUE(member->Quit()) << member->peer->Transcript();
    ASSERT_TRUE(AnswerBecomes(*host, "rows " + kHostList, "0")) << host->peer->Transcript();
    member->Start();
    ASSERT_TRUE(member->ready());
    EXPECT_TRUE(ShowsGroupPage(*member, kConnectPage)) << member->peer->Transcript();
    EXPECT_TRUE(AnswerBecomes(*host, "rows " + kHostList, "1 " + MemberName() + ":2")) << host->peer->Transcript();

    // The member's user leaves the group on the connect page.
    ASSERT_TRUE(OpenGroupPage(*member));
    ASSERT_TRUE(Click(*member, kGroup + "connectPage/exitLabel"));
    EXPECT_TRUE(ShowsGroupPage(*member, kGuestPage));
    EXPECT_TRUE(AnswerBecomes(*host, "rows " + kHostList, "0")) << host->peer->Transcript();
    EXPECT_EQ(Answer(*member, "setting ScreenGroupSecondStatus"), "disconnected");

    // "IsSencondScreen", "disconnected".
    ASSERT_TRUE(member->Quit()) << member->peer->Transcript();
    member->Start();
    ASSERT_TRUE(member->ready());
    EXPECT_TRUE(ShowsGroupPage(*member, kMainPage));
    EXPECT_EQ(Answer(*member, "setting ScreenGroupStatus"), "IsSencondScreen");
    // The host, hosting all along, answers the restarted member's search:
    // its user opens the guest page and finds it listed.
    ASSERT_TRUE(OpenGroupPage(*member));
    ASSERT_TRUE(Click(*member, kGroup + "mainPage/guestButton"));
    ASSERT_TRUE(ShowsGroupPage(*member, kGuestPage));
    const std::string hostRow = "1 " + HostName() + ":0";
    EXPECT_TRUE(AnswerBecomes(*member, "rows " + kGuestList, hostRow)) << Rows(*member, kGuestList);

    // "IsMainScreen".
    ASSERT_TRUE(host->Quit()) << host->peer->Transcript();
    EXPECT_TRUE(AnswerBecomes(*member, "rows " + kGuestList, "0")) << Rows(*member, kGuestList);
    host->Start();
    ASSERT_TRUE(host->ready());
    EXPECT_TRUE(ShowsGroupPage(*host, kHostPage)) << host->peer->Transcript();
    EXPECT_TRUE(AnswerBecomes(*host, "status", "3 0 0")) << host->peer->Transcript();
    EXPECT_TRUE(AnswerBecomes(*member, "rows " + kGuestList, hostRow)) << Rows(*member, kGuestList);

    // The host's user gives the role up with the host page's cancel button.
    ASSERT_TRUE(OpenGroupPage(*host));
    ASSERT_TRUE(Click(*host, kGroup + "screenGroupHostPage/cancelButton"));
    EXPECT_TRUE(ShowsGroupPage(*host, kMainPage));
    EXPECT_EQ(Answer(*host, "setting ScreenGroupStatus"), "NotInGroup");
    EXPECT_TRUE(AnswerBecomes(*member, "rows " + kGuestList, "0")) << Rows(*member, kGuestList);

    // "NotInGroup".
    ASSERT_TRUE(host->Quit()) << host->peer->Transcript();
    host->Start();
    ASSERT_TRUE(host->ready());
    EXPECT_TRUE(ShowsGroupPage(*host, kMainPage));
    EXPECT_EQ(Answer(*host, "setting ScreenGroupStatus"), "NotInGroup");
    EXPECT_EQ(Answer(*host, "status"), "3 0 0");
}

// Another host of the network (node 2) says goodbye in the host's name and
// then announces itself under the host's usn and name with its own
// address: the member keeps the host's row and lists the stranger beside
// it, both with their addresses; the member's user picks the host's and
// the member joins and stores the host.
TEST_F(GroupPages, AStrangersByeAndAliveInTheHostsNameLeaveTheHostsRow)
{
    START_OR_RETURN(Start(3));
    START_OR_RETURN(TakeRoles());
    const std::string name = HostName();
    ASSERT_TRUE(AnswerBecomes(*member, "rows " + kGuestList, "1 " + name + ":0")) << Rows(*member, kGuestList);

    Stranger stranger(*net, member->address);
    ASSERT_GE(stranger.fd(), 0);
    const std::string usn = HostUsn();
    ASSERT_TRUE(stranger.Send(stranger.Bye(usn, name)));
    ASSERT_TRUE(stranger.Send(stranger.Alive(usn, name)));
    // It answers searches as a host would, so that it stays listed.
    stranger.Keep([&] { return stranger.Response(usn, name); }, std::chrono::milliseconds(500));

    EXPECT_TRUE(AnswerBecomes(*member, "rows " + kGuestList, "2 " + name + ":0 " + name + ":0"))
        << Rows(*member, kGuestList);
    EXPECT_EQ(Answer(*member, "text " + kGuestList + "/@0/nameLabel"), name + "_(" + host->address + ")");
    EXPECT_EQ(Answer(*member, "text " + kGuestList + "/@1/nameLabel"), name + "_(" + stranger.address + ")");
    ASSERT_TRUE(Click(*member, kGuestList + "/@0/shareButton"));
    START_OR_RETURN(ExpectJoined());
    EXPECT_EQ(Answer(*member, "setting strScreenGroupSecondIP"), host->address);
}

// The member's program starts while the host already hosts, so it finds the
// host by its search, and another host of the network makes up main screens
// that come and go a hundred times a second: the member's user opens the
// guest page, which answers and lists the host among the made-up ones.
TEST_F(GroupPages, AHostThatAnswersShowsWhenTheGuestPageOpensWhileMadeUpHostsComeAndGo)
{
    START_OR_RETURN(Start(3));
    ASSERT_TRUE(Click(*host, kGroup + "mainPage/hostButton"));
    ASSERT_TRUE(ShowsGroupPage(*host, kHostPage));
    ASSERT_TRUE(member->Quit()) << member->peer->Transcript();
    member->Start();
    ASSERT_TRUE(member->ready());

    Stranger stranger(*net, member->address);
    ASSERT_GE(stranger.fd(), 0);
    // 200 made-up hosts, each said alive and then goodbye, in turn.
    stranger.Keep([&stranger, next = 0]() mutable {
        const int n = next++ % 400;
        const std::string usn = "made-up-" + std::to_string(n % 200);
        return n < 200 ? stranger.Alive(usn, usn) : stranger.Bye(usn, usn);
    }, std::chrono::milliseconds(10));
    ASSERT_TRUE(kstest::WaitUntil([&] { return stranger.sent > 400; }, kHang));

    ASSERT_TRUE(OpenGroupPage(*member));
    ASSERT_TRUE(Click(*member, kGroup + "mainPage/guestButton"));
    ASSERT_TRUE(ShowsGroupPage(*member, kGuestPage));
    const std::string name = HostName();
    std::string rows;
    EXPECT_TRUE(kstest::WaitUntil([&] { return RowOf(rows = Rows(*member, kGuestList), name) >= 0; }, kHang))
        << rows << "\n" << member->peer->Transcript();
}

}  // namespace
