// The floating pin code panel: what it shows for pin code, name, network and
// float-window events, how a click expands it and a drag moves it along the
// top edge, on a 1920 x 1080 X screen, and how its broadcast button drives
// the hub's screen group.
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/PinCodeWindow.h"
#include "app/ScreenGroupServer.h"
#include "app/ServerHub.h"
#include "tests/app/windows/SenderLink.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/TestSupport.h"

using kswin::Child;

namespace {

// Records the custom events of the kinds the panel posts (the controller
// hub, made when the panel first asks the screen group, posts others).
struct Posted : kswin::PostedEvents {
    // The counts and indexes that tests read from events hold for these five kinds alone. Adding a
    // kind here, such as ShareToMainStopped, would raise the sizes that the broadcast test
    // expects.
    Posted()
        : PostedEvents(kswin::Kinds({QtCustomEvent::FloatWindowIndexChanged, QtCustomEvent::ShowMainWindowRequest,
                                     QtCustomEvent::BroadcastStarted, QtCustomEvent::BroadcastStopped,
                                     QtCustomEvent::ShowScreenGroupPage}))
    {
    }
};

// The index is compared with the page constants of PinCodeWindow, so the order of the pages in the
// form must match them.
int Page(PinCodeWindow& window) { return Child<QStackedWidget>(&window, "stackedWidget")->currentIndex(); }

// Press and release come at one point with no move between them. The drag test below differs in
// just that: it sends a move first and releases elsewhere, and must not end as a click.
void ClickAt(QWidget* widget, QPoint pos = QPoint(5, 5))
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, pos);
}

// Looks at the width alone. A test with 1920 written into its limits asks this first and skips on
// another screen; the drag test reads the real width instead and needs no such check.
bool ScreenIs1920()
{
    return QGuiApplication::primaryScreen()->geometry().width() == 1920;
}

}  // namespace

TEST(PinCodeWindow, PinCodeIsSplitThreeAndThreeInBothLabels)
{
    PinCodeWindow window;
    // The code is cut after its third character: "K7P2Q9" becomes "K7P 2Q9". The six dashes are
    // split in the same way, giving two groups of three.
    const std::pair<const char*, const char*> cases[] = {
        {"------", "--- ---"}, {"ABCDEF", "ABC DEF"}, {"K7P2Q9", "K7P 2Q9"}};
    for (const auto& [code, shown] : cases) {
        kswin::PostAndDeliver(QtCustomEvent::PinCodeChanged, code);
        EXPECT_EQ(Child<QLabel>(&window, "pinCodeLabel")->text(), QString::fromLatin1(shown));
        EXPECT_EQ(Child<QLabel>(&window, "maxPinCodeLabel")->text(), QString::fromLatin1(shown));
    }
    kswin::PostAndDeliver(QtCustomEvent::DeviceNameChanged, "Boardroom");
    EXPECT_EQ(Child<QLabel>(&window, "deviceNameLabel")->text(), QStringLiteral("Boardroom"));
    EXPECT_EQ(Child<QLabel>(&window, "deviceNameLabel_2")->text(), QStringLiteral("Boardroom"));
}

TEST(PinCodeWindow, FloatWindowModesPickTheBarOrHideThePanel)
{
    PinCodeWindow window;
    EXPECT_EQ(Page(window), PinCodeWindow::MiniPage) << "the form starts on the mini bar";
    // The rows run in order on one window, so each starts from what the row before left. Mode "2"
    // hides the panel, and a later "0" or "1" must show it again. Text that is no number acts like
    // "0", and "5" acts like "1".
    struct Case {
        const char* mode;
        bool visible;
        int page;
        const char* checked;
    } const cases[] = {
        {"2", false, PinCodeWindow::MiniPage, nullptr},
        {"0", true, PinCodeWindow::NormalPage, "normalRadioButton"},
        {"1", true, PinCodeWindow::MiniPage, "minRadioButton"},
        {"2", false, PinCodeWindow::MiniPage, nullptr},
        {"not a number", true, PinCodeWindow::NormalPage, "normalRadioButton"},
        {"5", true, PinCodeWindow::MiniPage, "minRadioButton"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        kswin::PostAndDeliver(QtCustomEvent::FloatWindowIndexChanged, c.mode);
        EXPECT_EQ(window.isVisible(), c.visible);
        EXPECT_EQ(Page(window), c.page);
        // The hidden rows name no radio button, so nothing is claimed about the choice while the
        // panel is hidden.
        if (c.checked) {
            EXPECT_TRUE(Child<QRadioButton>(&window, c.checked)->isChecked());
        }
    }
}

TEST(PinCodeWindow, TheBarChoicePostsTheModeThatTheSettingsPageStores)
{
    PinCodeWindow window;
    // Starting from mode "1" leaves minRadioButton checked, so the click below really changes the
    // choice. The event is delivered before the recorder exists, so the first recorded event is
    // the one from the click.
    kswin::PostAndDeliver(QtCustomEvent::FloatWindowIndexChanged, "1");
    Posted posted;
    Child<QRadioButton>(&window, "normalRadioButton")->click();
    kswin::Drain();
    // Stops the test here if nothing was posted, because front() on an empty list is undefined.
    ASSERT_FALSE(posted.events.empty());
    EXPECT_EQ(posted.events.front(), std::make_pair(int(QtCustomEvent::FloatWindowIndexChanged), QString("0")));
    EXPECT_EQ(Page(window), PinCodeWindow::NormalPage) << "the event comes back to the panel";
}

TEST(PinCodeWindow, NetworkKindsAndNames)
{
    PinCodeWindow window;
    // The status follows the type alone, while the text follows the connected flag: a wireless
    // network that is not connected keeps "normal" but shows "network_not_connected". The type
    // kNetworkOther shows "error" and still gives the name when connected.
    struct Case {
        int type;
        bool connected;
        const char* status;
        const char* text;
    } const cases[] = {
        {kNetworkWired, true, "eth", "office-lan"},
        {kNetworkWireless, true, "normal", "office-lan"},
        {kNetworkNone, false, "disconnect", "network_not_connected"},
        {kNetworkOther, true, "error", "office-lan"},
        {kNetworkWireless, false, "normal", "network_not_connected"},
    };
    for (const Case& c : cases) {
        NetworkInfo info;
        info.type = c.type;
        info.connected = c.connected;
        // The name is filled in for the unconnected rows too, which proves that the panel drops it
        // there and does not merely show an empty field.
        info.name = "office-lan";
        window.OnNetworkChange(info);
        for (const char* icon : {"netIconLabel", "netIconLabel_2"})
            EXPECT_EQ(Child<QLabel>(&window, icon)->property("status").toString(), QString::fromLatin1(c.status));
        EXPECT_EQ(Child<QLabel>(&window, "netNameLabel")->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(Child<QLabel>(&window, "netNameLabel_2")->text(), QString::fromLatin1(c.text));
    }
}

TEST(PinCodeWindow, AClickExpandsTheCardOnOneOrTwoLines)
{
    if (!ScreenIs1920())
        GTEST_SKIP() << "needs the 1920-pixel Xvfb screen";
    // The 4 letters of "Room" fit on one line and give a card 270 high; the 31 letters of the
    // other name need the second line page and a card 40 pixels higher.
    struct Case {
        const char* name;
        int height;
        const char* linePage;
    } const cases[] = {{"Room", 270, "oneLinePage"}, {"AVeryLongReceiverNameForTheHall", 310, "twoLinePage"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each name, since the click leaves the card expanded and the next case
        // has to start from the bar.
        PinCodeWindow window;
        kswin::PostAndDeliver(QtCustomEvent::FloatWindowIndexChanged, "0");
        kswin::PostAndDeliver(QtCustomEvent::DeviceNameChanged, c.name);
        kswin::Drain();
        ClickAt(Child<QWidget>(&window, "pinCodeLabel"));
        EXPECT_EQ(Page(window), PinCodeWindow::ExpandedPage);
        EXPECT_EQ(Child<QWidget>(&window, "maxPage")->height(), c.height);
        EXPECT_EQ(Child<QStackedWidget>(&window, "networkStackedWidget")->currentWidget()->objectName(),
                  QString::fromLatin1(c.linePage));
        EXPECT_EQ(window.y(), 0);
        EXPECT_GE(window.x(), 0);
        // With the 300 added, x may be at most 1620 on the 1920-pixel screen, so a card opened
        // near the right edge must still end on it.
        EXPECT_LE(window.x() + 300, 1920);
    }
}

TEST(PinCodeWindow, DraggingMovesAlongTheTopEdgeWithinTheLimitsAndDoesNotExpand)
{
    PinCodeWindow window;
    kswin::PostAndDeliver(QtCustomEvent::FloatWindowIndexChanged, "0");
    kswin::Drain();
    auto* frame = Child<QWidget>(&window, "normalFrame");
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    // The drags add up on one window: the first pushes the bar against the left limit, the second
    // moves it 200 pixels from there, and the third pushes it against the right limit.
    const struct {
        int dx;
    } drags[] = {{-5000}, {200}, {5000}};
    for (const auto& d : drags) {
        SCOPED_TRACE(d.dx);
        const QPoint start(10, 10);
        QTest::mousePress(frame, Qt::LeftButton, Qt::NoModifier, start);
        // Built by hand so that the event says the left button is held: a move has NoButton as its
        // cause and LeftButton among the pressed buttons. The 40 pixels downwards are there to
        // show that y stays 0.
        QMouseEvent move(QEvent::MouseMove, start + QPoint(d.dx, 40), frame->mapToGlobal(start + QPoint(d.dx, 40)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame, &move);
        // The release is what could be taken for a click, so the page is checked after it and not
        // after the move.
        QTest::mouseRelease(frame, Qt::LeftButton, Qt::NoModifier, start + QPoint(d.dx, 40));
        kswin::Drain();
        EXPECT_EQ(Page(window), PinCodeWindow::NormalPage) << "a drag is not a click";
        EXPECT_EQ(window.y(), 0);
        // The window can be larger than the visible bar, so the bar's own rectangle is worked out
        // in screen coordinates: its offset inside the window plus the window's position.
        const QRect bar(frame->mapTo(&window, QPoint(0, 0)) + window.pos(), frame->size());
        EXPECT_GE(bar.left(), -1) << "the bar stays on the screen";
        // QRect::right() is left plus width minus one, so a bar flush with the edge of a
        // 1920-pixel screen has 1919 there. The limits of -1 and screenWidth thus leave one pixel
        // of tolerance at each side.
        EXPECT_LE(bar.right(), screenWidth);
    }
}

TEST(PinCodeWindow, GroupControlsAppearInAGroupAndTheBroadcastIconOpensTheGroupPage)
{
    PinCodeWindow window;
    kswin::PostAndDeliver(QtCustomEvent::FloatWindowIndexChanged, "0");
    auto* group = Child<QWidget>(&window, "screencopyFrame");
    auto* button = Child<QPushButton>(&window, "broadcastButton1");
    // isHidden() asks about the widget's own flag. isVisible() would also be false when a parent
    // is hidden, and so could not tell whether the group controls themselves were switched off.
    EXPECT_TRUE(group->isHidden());
    EXPECT_EQ(button->property("status").toString(), QStringLiteral("unableToBroadcast"));
    EXPECT_FALSE(button->isEnabled());

    kswin::PostAndDeliver(QtCustomEvent::ScreenGroupJoined);
    EXPECT_FALSE(group->isHidden());
    // The steps build on each other and their order matters: the ignored ShareToMainStopped is
    // tried while broadcasting, when a wrong reset would show, and BroadcastStopped has to bring
    // the button back from the locked state that ShareToMainStarted left.
    struct Step {
        QtCustomEvent::EventType event;
        const char* status;
        const char* text;
        bool enabled;
    } const steps[] = {
        {QtCustomEvent::BroadcastDisabled, "unBroadcasting", "string_screen_group_broadcast", true},
        {QtCustomEvent::BroadcastStarted, "broadcasting", "string_screen_group_stop_broadcast", true},
        // A share that ends gives the button back only to an idle group
        // controller with members; without one nothing changes.
        {QtCustomEvent::ShareToMainStopped, "broadcasting", "string_screen_group_stop_broadcast", true},
        {QtCustomEvent::ShareToMainStarted, "unableToBroadcast", "string_screen_group_broadcast", false},
        {QtCustomEvent::BroadcastStopped, "unBroadcasting", "string_screen_group_broadcast", true},
        {QtCustomEvent::BroadcastUnavailable, "unableToBroadcast", "string_screen_group_broadcast", false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.event));
        kswin::PostAndDeliver(s.event);
        // The panel has two copies of the button, and an event must change them together, or
        // switching bars would show an old state.
        for (const char* name : {"broadcastButton1", "broadcastButton1_2"}) {
            auto* b = Child<QPushButton>(&window, name);
            EXPECT_EQ(b->property("status").toString(), QString::fromLatin1(s.status));
            EXPECT_EQ(b->text(), QString::fromLatin1(s.text));
            EXPECT_EQ(b->isEnabled(), s.enabled);
        }
    }

    // Made after the steps, because BroadcastStarted and BroadcastStopped among them are recorded
    // kinds and would spoil the count of one below.
    Posted posted;
    // Qt hands a mouse event that a widget leaves unaccepted on to its parent, so the panel has to
    // consume this click; otherwise the bar would expand as well.
    ClickAt(Child<QLabel>(&window, "label"));
    kswin::Drain();
    ASSERT_EQ(posted.events.size(), 1u);
    EXPECT_EQ(posted.events[0].first, int(QtCustomEvent::ShowScreenGroupPage));
    EXPECT_EQ(Page(window), PinCodeWindow::NormalPage) << "the click does not reach the bar";

    kswin::PostAndDeliver(QtCustomEvent::ScreenGroupLeft);
    EXPECT_TRUE(group->isHidden());
}

TEST(PinCodeWindow, ABroadcastTheGroupDoesNotStartOrStopLeavesTheStatusAndPostsNothing)
{
    PinCodeWindow window;
    kswin::PostAndDeliver(QtCustomEvent::ScreenGroupJoined);
    // The first case clicks to start a broadcast and the second clicks to stop one. This test
    // joins no member to the group, and the status must follow what the group did, not the click.
    const std::pair<QtCustomEvent::EventType, const char*> cases[] = {
        {QtCustomEvent::BroadcastDisabled, "unBroadcasting"}, {QtCustomEvent::BroadcastStarted, "broadcasting"}};
    for (const auto& [event, status] : cases) {
        SCOPED_TRACE(status);
        kswin::PostAndDeliver(event);
        // Created after the event above is delivered: BroadcastStarted is a recorded kind, so an
        // earlier recorder would not be empty at the end of the second case.
        Posted posted;
        for (const char* name : {"broadcastButton1", "broadcastButton1_2"}) {
            auto* button = Child<QPushButton>(&window, name);
            // click() does nothing on a disabled button, and the checks below would then pass
            // without having tested anything.
            ASSERT_TRUE(button->isEnabled());
            button->click();
            kswin::Drain();
            EXPECT_EQ(button->property("status").toString(), QString::fromLatin1(status));
        }
        EXPECT_TRUE(posted.events.empty()) << "no broadcast started or stopped";
    }
}

TEST(PinCodeWindow, TheMainWindowRowAsksForTheMainWindow)
{
    PinCodeWindow window;
    kswin::PostAndDeliver(QtCustomEvent::FloatWindowIndexChanged, "0");
    // The row belongs to the expanded card, so the bar is opened first, and before the recorder is
    // made.
    ClickAt(Child<QWidget>(&window, "pinCodeLabel"));
    ASSERT_EQ(Page(window), PinCodeWindow::ExpandedPage);
    Posted posted;
    ClickAt(Child<QWidget>(&window, "showMainFrame"));
    kswin::Drain();
    // Needed because the loop below would pass on an empty list. More than one request is
    // accepted, but no event of another recorded kind.
    ASSERT_FALSE(posted.events.empty());
    for (const auto& event : posted.events)
        EXPECT_EQ(event.first, int(QtCustomEvent::ShowMainWindowRequest));
}

TEST(PinCodeWindow, LosingActivationFoldsTheCardBackIntoTheBar)
{
    PinCodeWindow window;
    // Mode "1" makes the mini bar the page that the card must fold back into at the end.
    kswin::PostAndDeliver(QtCustomEvent::FloatWindowIndexChanged, "1");
    window.activateWindow();
    ClickAt(Child<QWidget>(&window, "iconLabel_2"));
    ASSERT_EQ(Page(window), PinCodeWindow::ExpandedPage);
    // Activation is granted by the window system and arrives as an event, so the loop has to be
    // drained while waiting. Without it the panel cannot lose activation later, and after three
    // seconds the test is skipped.
    if (!kstest::WaitUntil([&] {
            kswin::Drain();
            return window.isActiveWindow();
        }, std::chrono::milliseconds(3000)))
        GTEST_SKIP() << "the X server gives no activation without a window manager";
    // A second top-level window takes the activation away, which is the event under test; no click
    // or mode change folds the card here.
    QWidget other;
    other.show();
    other.activateWindow();
    EXPECT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return Page(window) == PinCodeWindow::MiniPage;
    }));
}

// The broadcast button with the hub's real screen-group controller and a
// second screen joined on the command port as a member (device type 13):
// the button starts and stops the group's broadcast, which the member hears
// as the stream announcement and its end, and after a share the button
// comes back only while the controller is idle with a member left.
TEST(PinCodeWindow, TheBroadcastButtonDrivesTheGroupAndFollowsTheControllersStatus)
{
    const int port = kswin::StartedCommandPort();
    if (port == 0)
        GTEST_SKIP() << "no command port free";
    // The same hub object serves the panel's buttons, so what a click does can be read from this
    // pointer.
    const std::shared_ptr<ScreenGroupServer> group = ServerHub::GetInstance()->GetScreenGroupServer();
    ASSERT_NE(group, nullptr);
    PinCodeWindow window;
    group->Start();  // the host role, in which members are admitted
    kswin::PostAndDeliver(QtCustomEvent::ScreenGroupJoined);
    kswin::SenderLink member;
    ASSERT_TRUE(member.Join(port, "pin-window-member", "Second screen", 13));
    // The join returning true does not yet mean that the controller has counted the member, so the
    // test waits for the count before it relies on it.
    ASSERT_TRUE(kstest::WaitUntil([&] { return group->GetConnectingNums() == 1; })) << "the member was not accepted";
    // Starting the bridge again keeps its controller, members and all.
    group->Start();
    EXPECT_EQ(group->GetConnectingNums(), 1);
    // Puts the button into its enabled "unBroadcasting" state, from which a click means start.
    kswin::PostAndDeliver(QtCustomEvent::BroadcastDisabled);

    auto status = [&window] {
        return Child<QPushButton>(&window, "broadcastButton1")->property("status").toString().toStdString();
    };
    // The status is compared as a plain number: the checks below expect 0 while the broadcast runs
    // and 3 once it has stopped.
    auto controller = [&group] { return static_cast<int>(group->GetControllerStatu()); };
    Posted posted;
    Child<QPushButton>(&window, "broadcastButton1")->click();
    kswin::Drain();
    EXPECT_EQ(controller(), 0);
    EXPECT_EQ(status(), "broadcasting");
    EXPECT_EQ(Child<QPushButton>(&window, "broadcastButton1_2")->text(),
              QStringLiteral("string_screen_group_stop_broadcast"));
    // One start must be announced once. The same recorder stays in use, so the later stop is found
    // at index 1.
    ASSERT_EQ(posted.events.size(), 1u);
    EXPECT_EQ(posted.events[0].first, int(QtCustomEvent::BroadcastStarted));
    Json::Value announcement;
    ASSERT_TRUE(member.Next(4, 107, &announcement)) << "the member heard of no broadcast";
    // The announced port must lie in the inclusive range 49425 to 49449, which holds 25 ports.
    EXPECT_GE(announcement["videoPort"].asInt(), 49425);
    EXPECT_LE(announcement["videoPort"].asInt(), 49449);
    // A share that ends while the group broadcasts leaves the button alone.
    kswin::PostAndDeliver(QtCustomEvent::ShareToMainStopped);
    EXPECT_EQ(status(), "broadcasting");

    // The mini bar's button stops it.
    Child<QPushButton>(&window, "broadcastButton1_2")->click();
    kswin::Drain();
    EXPECT_EQ(controller(), 3);
    EXPECT_EQ(status(), "unBroadcasting");
    // Still two, although ShareToMainStopped was posted in between, because that kind is not
    // recorded.
    ASSERT_EQ(posted.events.size(), 2u);
    EXPECT_EQ(posted.events[1].first, int(QtCustomEvent::BroadcastStopped));
    EXPECT_TRUE(member.Next(4, 103)) << "the member was not told the stream ended";
    EXPECT_TRUE(member.Next(19, 2)) << "the member was not told the share closed";

    // After a share the idle controller with a member gives the button back;
    // once the member left, it does not.
    const std::pair<bool, const char*> afterShare[] = {{true, "unBroadcasting"}, {false, "unableToBroadcast"}};
    for (const auto& [withMember, expected] : afterShare) {
        SCOPED_TRACE(expected);
        if (!withMember) {
            member.Close();
            // The controller notices the closed connection later, on its own. Posting the stop
            // event before the count is 0 would find a member still there and give the button
            // back.
            ASSERT_TRUE(kstest::WaitUntil([&] { return group->GetConnectingNums() == 0; }));
        }
        // Locks the button first, so that "unBroadcasting" in the first case can come only from
        // the stop event, and in the second case the stop event has to leave the lock in place.
        kswin::PostAndDeliver(QtCustomEvent::ShareToGroupStarted);
        EXPECT_EQ(status(), "unableToBroadcast");
        kswin::PostAndDeliver(QtCustomEvent::ShareToGroupStopped);
        EXPECT_EQ(status(), expected);
    }
}
