// The host page of the screen group and its member rows on the hub's real
// group controller: the rows' states by event, the window limit of the
// invitations, members reported from the controller's threads, and the
// broadcast button with a second screen joined on the command port.
#include <QApplication>
#include <QChildEvent>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/PeerText.h"
#include "app/ScreenGroupServer.h"
#include "app/ServerHub.h"
#include "app/discovery/ScreenGroupHostPage.h"
#include "app/discovery/ScreenGroupItem.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "qtwidgets/QtListWidget.h"
#include "tests/app/windows/SenderLink.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/TestSupport.h"

using kswin::Child;

namespace {

// Records the custom events of the screen group's kinds.
struct Posted : kswin::PostedEvents {
    Posted()
        : PostedEvents([](int type) {
              return type >= QtCustomEvent::BroadcastStarted && type <= QtCustomEvent::GroupClientDisconnected;
          })
    {
    }
};

std::shared_ptr<ScreenGroupServer> Group()
{
    const auto group = ServerHub::GetInstance()->GetScreenGroupServer();
    group->Start();
    return group;
}

// Presses the named button of the dialog that opens next, from inside its
// loop, and keeps its text; the dialog may open from a queued report, so
// this looks again until one is open (for at most half a minute).
void AnswerNextDialog(const char* buttonName, QString* content)
{
    const QString name = QString::fromLatin1(buttonName);
    auto* poll = new QTimer(QCoreApplication::instance());
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, name, content, tries] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            modal = kswin::FindShown<QDialog>();
        if (!modal && ++*tries < 3000)
            return;
        poll->stop();
        poll->deleteLater();
        ASSERT_NE(modal, nullptr) << "no dialog opened";
        *content = modal->findChild<QLabel*>(QStringLiteral("contentLabel"))->text();
        modal->findChild<QPushButton*>(name)->click();
    });
    poll->start(10);
}

struct ButtonView {
    bool shown;
    bool enabled;
    const char* status;
    const char* text;
};

void ExpectButton(QPushButton* button, const ButtonView& expected)
{
    EXPECT_EQ(!button->isHidden(), expected.shown) << button->objectName().toStdString();
    if (!expected.shown)
        return;
    EXPECT_EQ(button->isEnabled(), expected.enabled) << button->objectName().toStdString();
    EXPECT_EQ(button->property("status").toString(), QString::fromLatin1(expected.status));
    EXPECT_EQ(button->text(), QString::fromLatin1(expected.text));
}

std::string BroadcastStatus(ScreenGroupHostPage& page)
{
    return Child<QPushButton>(&page, "broadcastButton")->property("status").toString().toStdString();
}

int Page(ScreenGroupHostPage& page) { return Child<QStackedWidget>(&page, "stackedWidget")->currentIndex(); }

int Rows(ScreenGroupHostPage& page) { return Child<QtListWidget>(&page, "listWidget")->items().size(); }

// Runs the event loop until the queued reports have left that many rows.
bool WaitForRows(ScreenGroupHostPage& page, int rows)
{
    return kstest::WaitUntil([&] {
        kswin::Drain();
        return Rows(page) == rows;
    });
}

}  // namespace

TEST(ScreenGroupItem, EachStateShowsItsButtons)
{
    const ButtonView hidden{false, false, "", ""};
    struct Case {
        int kind;
        int state;
        ButtonView group;
        ButtonView toMe;
    } const cases[] = {
        {0, 2, {true, true, "normal", "string_screen_group_connect_and_join"}, hidden},
        {1, 1, {true, true, "stopSharing", "string_desktop_sync_end_share_to_group"}, hidden},
        {1, 2, {true, true, "normal", "string_desktop_sync_share_to_group"},
         {true, true, "normal", "string_desktop_sync_share_to_main"}},
        {1, 3, hidden, {true, true, "stopSharing", "string_desktop_sync_end_share_to_main"}},
        {1, 4, {true, false, "disable", "string_desktop_sync_share_to_group"},
         {true, true, "normal", "string_desktop_sync_share_to_main"}},
        {1, 5, {true, false, "disable", "string_desktop_sync_share_to_group"},
         {true, false, "disable", "string_desktop_sync_share_to_main"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ScreenGroupItem row(c.kind, QStringLiteral("Room"), "member-a", nullptr, c.state);
        EXPECT_EQ(row.GetItemState(), c.kind == 0 ? 0 : c.state);
        ExpectButton(Child<QPushButton>(&row, "shareButton"), c.group);
        ExpectButton(Child<QPushButton>(&row, "shareButton1"), c.toMe);
        EXPECT_EQ(Child<QWidget>(&row, "disconnectIcon")->isHidden(), c.kind == 0);
        EXPECT_EQ(Child<QLabel>(&row, "iconLabel")->property("type").toString(),
                  c.kind == 0 ? QStringLiteral("MainScreen") : QStringLiteral("SecondScreen"));
    }
}

// The row of member "member-a" against every event of the table, its own
// (text "member-a") and another member's; "pending" is a share-to-this-
// screen invitation of a third member still open in the controller. The
// state is read once the event and what the row posted in answer are
// delivered.
TEST(ScreenGroupItem, EventsMoveTheRowThroughItsStates)
{
    const auto group = Group();
    struct Case {
        int from;
        QtCustomEvent::EventType event;
        bool own;
        bool pending;
        int to;
    } const cases[] = {
        {2, QtCustomEvent::BroadcastStarted, false, false, 5},
        {1, QtCustomEvent::BroadcastStarted, false, false, 1},
        {3, QtCustomEvent::BroadcastStarted, false, false, 3},
        {4, QtCustomEvent::BroadcastStarted, false, false, 4},
        {5, QtCustomEvent::BroadcastStopped, false, false, 2},
        {4, QtCustomEvent::BroadcastStopped, false, false, 4},
        {2, QtCustomEvent::ShareToMainStarted, true, false, 3},
        {4, QtCustomEvent::ShareToMainStarted, true, false, 3},
        {2, QtCustomEvent::ShareToMainStarted, false, false, 4},
        {4, QtCustomEvent::ShareToMainStarted, false, false, 4},
        {5, QtCustomEvent::ShareToMainStarted, true, false, 5},
        {2, QtCustomEvent::ShareToGroupStarted, true, false, 1},
        {2, QtCustomEvent::ShareToGroupStarted, false, false, 5},
        {4, QtCustomEvent::ShareToGroupStarted, false, false, 4},
        {3, QtCustomEvent::ShareToMainStopped, true, false, 2},
        {3, QtCustomEvent::ShareToMainStopped, true, true, 4},
        {4, QtCustomEvent::ShareToMainStopped, false, false, 2},
        {4, QtCustomEvent::ShareToMainStopped, false, true, 4},
        {3, QtCustomEvent::ShareToMainStopped, false, false, 3},
        {1, QtCustomEvent::ShareToGroupStopped, true, false, 2},
        {5, QtCustomEvent::ShareToGroupStopped, false, false, 2},
        {1, QtCustomEvent::ShareToGroupStopped, false, false, 1},
        // The play window dropped the view of this member's share: the row
        // ends it and its stop event resets the row.
        {1, QtCustomEvent::GroupClientDisconnected, true, false, 2},
        {3, QtCustomEvent::GroupClientDisconnected, true, false, 2},
        {2, QtCustomEvent::GroupClientDisconnected, true, false, 2},
        {3, QtCustomEvent::GroupClientDisconnected, false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " on " << int(c.event) << (c.own ? " own" : " other")
                                          << (c.pending ? " pending" : ""));
        if (c.pending)
            group->InviteClientShareToMe("member-c");
        ScreenGroupItem row(1, QStringLiteral("A"), "member-a", nullptr, c.from);
        ScreenGroupItem guestRow(0, QStringLiteral("Host"), "member-a", nullptr, 2);
        Posted posted;
        kswin::PostAndDeliver(c.event, c.own ? QStringLiteral("member-a") : QStringLiteral("member-b"));
        kswin::Drain();
        EXPECT_EQ(row.GetItemState(), c.to);
        EXPECT_EQ(guestRow.GetItemState(), 0) << "a main screen's row ignores the group's events";
        if (c.event == QtCustomEvent::GroupClientDisconnected && c.own && c.from != c.to) {
            const int stop = c.from == 1 ? QtCustomEvent::ShareToGroupStopped : QtCustomEvent::ShareToMainStopped;
            EXPECT_EQ(posted.Count(stop), 1);
        }
        group->StopClientShareToMe("member-c");
        EXPECT_EQ(group->GetInvitingShareToMeNums(), 0);
    }
}

// Nine shown windows are the limit: both invitations then only tell the
// user; with eight they invite and announce it to the other windows.
TEST(ScreenGroupItem, NineShownWindowsStopBothInvitations)
{
    const auto group = Group();
    const int shownBefore = AppState::GetInstance()->GetShowingWindowCount();
    struct Case {
        const char* button;
        int shown;
        bool invites;
        int startEvent;
        ControllerStatus status;
    } const cases[] = {
        {"shareButton1", 9, false, QtCustomEvent::ShareToMainStarted, ControllerIdle},
        {"shareButton", 12, false, QtCustomEvent::ShareToGroupStarted, ControllerIdle},
        {"shareButton1", 8, true, QtCustomEvent::ShareToMainStarted, ControllerInvitingShareToMe},
        {"shareButton", 8, true, QtCustomEvent::ShareToGroupStarted, ControllerInvitingShareToGroup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.button << " with " << c.shown);
        AppState::GetInstance()->SetShowingWindowCount(c.shown);
        ScreenGroupItem row(1, QStringLiteral("A"), "member-a", nullptr, 2);
        Posted posted;
        QString content;
        if (!c.invites)
            AnswerNextDialog("confirmButton", &content);
        Child<QPushButton>(&row, c.button)->click();
        kswin::Drain();
        EXPECT_EQ(group->GetControllerStatu(), c.status);
        EXPECT_EQ(posted.Count(c.startEvent), c.invites ? 1 : 0);
        if (c.invites) {
            EXPECT_EQ(posted.events.front().second, QStringLiteral("member-a"));
            EXPECT_EQ(row.GetItemState(), c.startEvent == QtCustomEvent::ShareToMainStarted ? 3 : 1);
        } else {
            EXPECT_EQ(content, QStringLiteral("string_screen_group_max_window_limit_warn"))
                << "no %d to fill in the untranslated text";
            EXPECT_EQ(row.GetItemState(), 2);
        }
        group->StopClientShareToMe("member-a");
        group->StopClientShareToGroup("member-a");
        kswin::Drain();
    }
    AppState::GetInstance()->SetShowingWindowCount(shownBefore);
}

// Members reported on another thread, as the controller's threads do: one
// row per uuid (a second report refreshes the row), peer names plain and
// cut, the button available from the first member and gone with the last.
TEST(ScreenGroupHostPage, MembersReportedFromAnotherThreadGetOneRowEach)
{
    Group();
    Posted posted;
    ScreenGroupHostPage page;
    kswin::Drain();
    EXPECT_EQ(Page(page), 0);
    EXPECT_EQ(BroadcastStatus(page), "disable");
    EXPECT_FALSE(Child<QPushButton>(&page, "broadcastButton")->isEnabled());

    const std::string markup = "<b>Hall</b>" + std::string(500, 'x');
    std::thread reporter([&page, &markup] {
        page.OnClientAdded("member-a", "Alpha", false);
        page.OnClientAdded("member-b", markup, false);
        page.OnClientAdded("member-a", "Alpha 2", false);
    });
    reporter.join();
    ASSERT_TRUE(WaitForRows(page, 2));
    kswin::Drain();
    EXPECT_EQ(Rows(page), 2) << "a second report of a member adds no row";
    EXPECT_EQ(Page(page), 1);
    EXPECT_EQ(BroadcastStatus(page), "unBroadcasting");
    EXPECT_EQ(posted.Count(QtCustomEvent::BroadcastDisabled), 1);
    ASSERT_NE(page.GetItem("member-a"), nullptr);
    EXPECT_EQ(Child<QLabel>(page.GetItem("member-a"), "nameLabel")->text(), QStringLiteral("Alpha 2"));
    auto* bName = Child<QLabel>(page.GetItem("member-b"), "nameLabel");
    EXPECT_EQ(bName->textFormat(), Qt::PlainText);
    EXPECT_TRUE(bName->text().startsWith(QStringLiteral("<b>Hall</b>")));
    EXPECT_LE(bName->text().size(), kMaxPeerTextLength + 1) << "cut, with an ellipsis";

    std::thread remover([&page] {
        page.OnClientRemoved("member-a");
        page.OnClientRemoved("nobody");
    });
    remover.join();
    ASSERT_TRUE(WaitForRows(page, 1));
    EXPECT_EQ(page.GetItem("member-a"), nullptr);
    EXPECT_EQ(BroadcastStatus(page), "unBroadcasting");
    EXPECT_EQ(posted.Count(QtCustomEvent::BroadcastUnavailable), 0);

    std::thread([&page] { page.OnClientRemoved("member-b"); }).join();
    ASSERT_TRUE(WaitForRows(page, 0));
    EXPECT_EQ(Page(page), 0);
    EXPECT_EQ(BroadcastStatus(page), "disable");
    EXPECT_EQ(posted.Count(QtCustomEvent::BroadcastUnavailable), 1);
}

// Counts the member rows put into the page's list.
struct RowsBuilt : QObject {
    explicit RowsBuilt(ScreenGroupHostPage& page) { Child<QtListWidget>(&page, "listWidget")->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded &&
            qobject_cast<ScreenGroupItem*>(static_cast<QChildEvent*>(event)->child()))
            ++count;
        return false;
    }
    int count = 0;
};

// Reports that reach the page between two passes of its event loop are
// applied together: only the rows that remain are built, with the last
// name, and a member removed and reported again gets a fresh row (its share
// ended with the removal). The first case is a command connection that
// announced 2,000 uuids in a row, each replacing the one before.
TEST(ScreenGroupHostPage, ABurstOfMembershipChangesBuildsOnlyTheRowsThatRemain)
{
    Group();
    struct Case {
        const char* what;
        std::function<void(ScreenGroupHostPage&)> burst;
        int built;
        std::vector<std::string> rows;
        int available;
        const char* nameA;  // member-a's row afterwards, if any
    } const cases[] = {
        {"2,000 uuids, each replacing the one before",
         [](ScreenGroupHostPage& page) {
             for (int i = 0; i < 2000; ++i) {
                 page.OnClientAdded("ghost-" + std::to_string(i), "Ghost", false);
                 if (i > 0)
                     page.OnClientRemoved("ghost-" + std::to_string(i - 1));
             }
         },
         1, {"ghost-1999"}, 1, nullptr},
        {"added and removed again",
         [](ScreenGroupHostPage& page) {
             page.OnClientAdded("member-b", "B", false);
             page.OnClientRemoved("member-b");
         },
         0, {"member-a"}, 0, "A"},
        {"renamed twice",
         [](ScreenGroupHostPage& page) {
             page.OnClientAdded("member-a", "A 2", false);
             page.OnClientAdded("member-a", "A 3", false);
         },
         0, {"member-a"}, 0, "A 3"},
        {"removed and back",
         [](ScreenGroupHostPage& page) {
             page.OnClientRemoved("member-a");
             page.OnClientAdded("member-a", "A back", false);
         },
         1, {"member-a"}, 1, "A back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenGroupHostPage page;
        const bool empty = c.rows.front() != "member-a";
        if (!empty) {
            std::thread([&page] { page.OnClientAdded("member-a", "A", false); }).join();
            ASSERT_TRUE(WaitForRows(page, 1));
            // The member shares to this screen: a fresh row would be idle.
            kswin::PostAndDeliver(QtCustomEvent::ShareToMainStarted, QStringLiteral("member-a"));
            ASSERT_EQ(page.GetItem("member-a")->GetItemState(), 3);
        }
        ScreenGroupItem* before = page.GetItem("member-a");
        RowsBuilt built(page);
        Posted posted;
        std::thread([&] { c.burst(page); }).join();
        kswin::Drain();
        EXPECT_EQ(built.count, c.built);
        ASSERT_EQ(Rows(page), static_cast<int>(c.rows.size()));
        for (const std::string& uuid : c.rows)
            EXPECT_NE(page.GetItem(uuid), nullptr) << uuid;
        EXPECT_EQ(posted.Count(QtCustomEvent::BroadcastAvailable), c.available);
        if (c.nameA)
            EXPECT_EQ(Child<QLabel>(page.GetItem("member-a"), "nameLabel")->text(), QString::fromLatin1(c.nameA));
        if (!empty && c.built == 0) {
            EXPECT_EQ(page.GetItem("member-a"), before) << "the row was kept";
            EXPECT_EQ(page.GetItem("member-a")->GetItemState(), 3);
        }
        if (!empty && c.built == 1)
            EXPECT_EQ(page.GetItem("member-a")->GetItemState(), 2) << "the share ended with the removal";
    }
}

// A member that the controller does not have (it left before the report
// arrived): the start fails, the button stays as it was, no window hears
// of a broadcast and the controller is idle again.
TEST(ScreenGroupHostPage, AFailedStartLeavesTheButtonAsItWas)
{
    const auto group = Group();
    ScreenGroupHostPage page;
    std::thread([&page] { page.OnClientAdded("gone-member", "Gone", false); }).join();
    ASSERT_TRUE(WaitForRows(page, 1));
    Posted posted;
    auto* button = Child<QPushButton>(&page, "broadcastButton");
    for (int attempt = 0; attempt < 2; ++attempt) {
        button->click();
        kswin::Drain();
        EXPECT_EQ(BroadcastStatus(page), "unBroadcasting");
        EXPECT_EQ(button->text(), QStringLiteral("string_screen_group_broadcast"));
        EXPECT_FALSE(button->isHidden());
        EXPECT_EQ(group->GetControllerStatu(), ControllerIdle);
        EXPECT_EQ(posted.Count(QtCustomEvent::BroadcastStarted), 0);
    }
}

// A second screen joined on the command port (device type 13): its row
// comes through the controller's observer call, the button starts and stops
// the broadcast that the member hears of, start and stop events that come
// again change nothing, a share locks the button, and a stop that fails
// because the member has just left keeps the button until the removal.
TEST(ScreenGroupHostPage, TheButtonBroadcastsToARealMember)
{
    const int port = kswin::StartedCommandPort();
    if (port == 0)
        GTEST_SKIP() << "no command port free";
    const auto group = Group();
    ScreenGroupHostPage page;
    kswin::SenderLink member;
    ASSERT_TRUE(member.Join(port, "host-page-member", "Second screen", 13));
    ASSERT_TRUE(WaitForRows(page, 1)) << "the member's row did not come";
    auto* row = static_cast<ScreenGroupItem*>(Child<QtListWidget>(&page, "listWidget")->items().front());
    EXPECT_EQ(Child<QLabel>(row, "nameLabel")->text(), QStringLiteral("Second screen"));
    EXPECT_EQ(row->GetItemState(), 2);

    Posted posted;
    auto* button = Child<QPushButton>(&page, "broadcastButton");
    button->click();
    kswin::Drain();
    EXPECT_EQ(group->GetControllerStatu(), ControllerBroadcasting);
    EXPECT_EQ(BroadcastStatus(page), "broadcasting");
    EXPECT_EQ(button->text(), QStringLiteral("string_screen_group_stop_broadcast"));
    EXPECT_EQ(posted.Count(QtCustomEvent::BroadcastStarted), 1);
    EXPECT_EQ(row->GetItemState(), 5) << "the row is locked while this screen broadcasts";
    ASSERT_TRUE(member.Next(4, 107)) << "the member heard of no broadcast";
    // The pin code window's start event for the running broadcast.
    kswin::PostAndDeliver(QtCustomEvent::BroadcastStarted);
    EXPECT_EQ(BroadcastStatus(page), "broadcasting");
    EXPECT_EQ(group->GetControllerStatu(), ControllerBroadcasting);

    button->click();
    kswin::Drain();
    EXPECT_EQ(group->GetControllerStatu(), ControllerIdle);
    EXPECT_EQ(BroadcastStatus(page), "unBroadcasting");
    EXPECT_EQ(button->text(), QStringLiteral("string_screen_group_broadcast"));
    EXPECT_EQ(posted.Count(QtCustomEvent::BroadcastStopped), 1);
    EXPECT_EQ(row->GetItemState(), 2);
    EXPECT_TRUE(member.Next(4, 103)) << "the member was not told the stream ended";
    kswin::PostAndDeliver(QtCustomEvent::BroadcastStopped);
    EXPECT_EQ(BroadcastStatus(page), "unBroadcasting");
    EXPECT_EQ(group->GetControllerStatu(), ControllerIdle);

    // The pin code window starts it itself and tells the page.
    ASSERT_TRUE(group->StartBroadCast());
    kswin::PostAndDeliver(QtCustomEvent::BroadcastStarted);
    EXPECT_EQ(BroadcastStatus(page), "broadcasting");
    ASSERT_TRUE(group->StopBroadCast());
    kswin::PostAndDeliver(QtCustomEvent::BroadcastStopped);
    EXPECT_EQ(BroadcastStatus(page), "unBroadcasting");

    // An invitation to share to this screen locks the button until it ends.
    Child<QPushButton>(row, "shareButton1")->click();
    kswin::Drain();
    EXPECT_EQ(group->GetControllerStatu(), ControllerInvitingShareToMe);
    EXPECT_EQ(BroadcastStatus(page), "disable");
    EXPECT_EQ(row->GetItemState(), 3);
    kswin::PostAndDeliver(QtCustomEvent::BroadcastStopped);
    EXPECT_EQ(group->GetControllerStatu(), ControllerInvitingShareToMe) << "a stop event keeps the invitation";
    Child<QPushButton>(row, "shareButton1")->click();
    kswin::Drain();
    EXPECT_EQ(group->GetControllerStatu(), ControllerIdle);
    EXPECT_EQ(BroadcastStatus(page), "unBroadcasting");
    EXPECT_EQ(row->GetItemState(), 2);

    button->click();
    kswin::Drain();
    ASSERT_EQ(BroadcastStatus(page), "broadcasting");
    member.Close();
    // The removal is queued to the page; the stop finds no member first.
    ASSERT_TRUE(kstest::WaitUntil([&] { return group->GetConnectingNums() == 0; }));
    const int stopsBefore = posted.Count(QtCustomEvent::BroadcastStopped);
    button->click();
    EXPECT_EQ(BroadcastStatus(page), "broadcasting");
    EXPECT_EQ(button->text(), QStringLiteral("string_screen_group_stop_broadcast"));
    ASSERT_TRUE(WaitForRows(page, 0));
    EXPECT_EQ(posted.Count(QtCustomEvent::BroadcastStopped), stopsBefore) << "a failed stop is not announced";
    EXPECT_EQ(BroadcastStatus(page), "disable");
    EXPECT_EQ(Page(page), 0);
    EXPECT_EQ(posted.Count(QtCustomEvent::BroadcastUnavailable), 1);
}

// The texts of a fresh page with the English translation (the empty-list
// hint is two lines joined by a backslash and n), this receiver's new name,
// and the one-click mode restored from each stored value, toggled, stored
// and told to the other windows.
TEST(ScreenGroupHostPage, TextsAndTheStoredOneClickMode)
{
    Group();
    kswin::English english;
    ASSERT_TRUE(english.loaded());
    const std::string storedBefore = ConfigSys::GetScreenGroupOneClickButtonStatus();
    struct Case {
        const char* stored;
        const char* isClicked;
        int posted;
        const char* storedAfterToggle;
        int postedAfterToggle;
    } const cases[] = {
        {"", "true", QtCustomEvent::GroupButtonsShown, "disable", QtCustomEvent::GroupButtonsHidden},
        {"enable", "true", QtCustomEvent::GroupButtonsShown, "disable", QtCustomEvent::GroupButtonsHidden},
        {"disable", "false", QtCustomEvent::GroupButtonsHidden, "enable", QtCustomEvent::GroupButtonsShown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ConfigSys::SetScreenGroupOneClickButtonStatus(c.stored);
        Posted posted;
        ScreenGroupHostPage page;
        kswin::Drain();
        auto* oneClick = Child<QPushButton>(&page, "oneClickButton");
        EXPECT_EQ(oneClick->property("isClicked").toString(), QString::fromLatin1(c.isClicked));
        ASSERT_EQ(posted.events.size(), 1u);
        EXPECT_EQ(posted.events[0].first, c.posted);
        oneClick->click();
        kswin::Drain();
        EXPECT_EQ(ConfigSys::GetScreenGroupOneClickButtonStatus(), c.storedAfterToggle);
        ASSERT_EQ(posted.events.size(), 2u);
        EXPECT_EQ(posted.events[1].first, c.postedAfterToggle);
    }
    ConfigSys::SetScreenGroupOneClickButtonStatus(storedBefore);

    ScreenGroupHostPage page;
    EXPECT_EQ(Child<QLabel>(&page, "joinLabel")->text(),
              QStringLiteral("On another receiver, open the screen group and join this main screen."));
    EXPECT_EQ(Child<QLabel>(&page, "cancelLabel1")->text(), QStringLiteral("No longer needed?"));
    EXPECT_EQ(Child<QPushButton>(&page, "cancelButton")->text(), QStringLiteral("Cancel main screen"));
    EXPECT_EQ(Child<QPushButton>(&page, "broadcastButton")->text(), QStringLiteral("Broadcast"));
    kswin::PostAndDeliver(QtCustomEvent::DeviceNameChanged, QStringLiteral("<i>Hall</i>"));
    auto* name = Child<QLabel>(&page, "nameLabel");
    EXPECT_EQ(name->text(), QStringLiteral("Main screen: <i>Hall</i>"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);

    // The window limit's warning names the limit.
    AppState::GetInstance()->SetShowingWindowCount(ScreenGroupItem::kMaxShownWindows);
    ScreenGroupItem row(1, QStringLiteral("A"), "member-a", nullptr, 2);
    QString content;
    AnswerNextDialog("confirmButton", &content);
    Child<QPushButton>(&row, "shareButton")->click();
    EXPECT_EQ(content, QStringLiteral("At most 9 windows can be shown at once. Close a window and try again."));
    AppState::GetInstance()->SetShowingWindowCount(0);
    english.Remove();
}

// A refusal reported on the controller's thread reaches the member's row on
// the GUI thread: the user is told, and the stop event gives every row and
// the button back. A refusal of a member without a row shows nothing.
TEST(ScreenGroupHostPage, ARefusalFromTheControllersThreadEndsTheShareOnTheRows)
{
    const auto group = Group();
    ScreenGroupHostPage page;
    std::thread([&page] {
        page.OnClientAdded("member-a", "A", false);
        page.OnClientAdded("member-b", "B", false);
    }).join();
    ASSERT_TRUE(WaitForRows(page, 2));
    struct Case {
        const char* button;
        bool toMe;
        int sharing;
        int other;
        int stop;
    } const cases[] = {
        {"shareButton1", true, 3, 4, QtCustomEvent::ShareToMainStopped},
        {"shareButton", false, 1, 5, QtCustomEvent::ShareToGroupStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Child<QPushButton>(page.GetItem("member-a"), c.button)->click();
        kswin::Drain();
        ASSERT_EQ(page.GetItem("member-a")->GetItemState(), c.sharing);
        ASSERT_EQ(page.GetItem("member-b")->GetItemState(), c.other);
        EXPECT_EQ(BroadcastStatus(page), "disable");
        // The controller ends a refused share itself before it reports.
        if (c.toMe)
            group->StopClientShareToMe("member-a");
        else
            group->StopClientShareToGroup("member-a");
        Posted posted;
        QString content;
        AnswerNextDialog("confirmButton", &content);
        std::thread([&page, &c] {
            page.OnClientRejectProjection("member-a", c.toMe);
            page.OnClientRejectProjection("nobody", c.toMe);
        }).join();
        ASSERT_TRUE(kstest::WaitUntil([&] {
            kswin::Drain();
            return !content.isEmpty();
        })) << "the user was not told";
        kswin::Drain();
        EXPECT_EQ(content, QStringLiteral("string_desktop_sync_server_denied_content"));
        EXPECT_EQ(posted.Count(c.stop), 1);
        EXPECT_EQ(page.GetItem("member-a")->GetItemState(), 2);
        EXPECT_EQ(page.GetItem("member-b")->GetItemState(), 2);
        EXPECT_EQ(BroadcastStatus(page), "unBroadcasting");
    }
}

// Removing a member asks first: cancelled, the member stays; confirmed, it
// is told to leave, and its row goes once it has. A member that leaves while
// invited to share to this screen gives the other rows and the button back.
TEST(ScreenGroupHostPage, RemovingAMemberAndAMemberLeavingDuringAnInvitation)
{
    const int port = kswin::StartedCommandPort();
    if (port == 0)
        GTEST_SKIP() << "no command port free";
    const auto group = Group();
    ScreenGroupHostPage page;
    kswin::SenderLink a;
    kswin::SenderLink b;
    ASSERT_TRUE(a.Join(port, "host-page-member-a", "A", 13));
    ASSERT_TRUE(WaitForRows(page, 1));
    ASSERT_TRUE(b.Join(port, "host-page-member-b", "B", 13));
    ASSERT_TRUE(WaitForRows(page, 2));
    const QList<QtListWidgetItem*> rows = Child<QtListWidget>(&page, "listWidget")->items();
    auto* rowA = static_cast<ScreenGroupItem*>(rows[0]);
    auto* rowB = static_cast<ScreenGroupItem*>(rows[1]);
    ASSERT_EQ(Child<QLabel>(rowA, "nameLabel")->text(), QStringLiteral("A"));

    // A is invited to share to this screen and leaves before it answers.
    Child<QPushButton>(rowA, "shareButton1")->click();
    kswin::Drain();
    ASSERT_EQ(rowB->GetItemState(), 4);
    ASSERT_EQ(BroadcastStatus(page), "disable");
    a.Close();
    ASSERT_TRUE(WaitForRows(page, 1));
    kswin::Drain();
    EXPECT_EQ(rowB->GetItemState(), 2);
    EXPECT_EQ(BroadcastStatus(page), "unBroadcasting");
    EXPECT_EQ(group->GetControllerStatu(), ControllerIdle);

    std::vector<std::string> disconnects;
    QObject::connect(rowB, &ScreenGroupItem::DisconnectSgl, [&disconnects](std::string uuid) {
        disconnects.push_back(std::move(uuid));
    });
    const std::pair<const char*, int> answers[] = {{"cancelButton", 0}, {"confirmButton", 1}};
    for (const auto& [answer, emitted] : answers) {
        SCOPED_TRACE(answer);
        QString content;
        AnswerNextDialog(answer, &content);
        auto* icon = Child<QWidget>(rowB, "disconnectIcon");
        QTest::mouseRelease(icon, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        EXPECT_EQ(content, QStringLiteral("string_screen_group_remove_device_content"));
        EXPECT_EQ(int(disconnects.size()), emitted);
        EXPECT_EQ(Rows(page), 1) << "the row stays until the member has left";
    }
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0], rowB->GetKey());
    EXPECT_TRUE(b.Next(1, 102)) << "the member was not told to leave";
    b.Close();
    ASSERT_TRUE(WaitForRows(page, 0));
    EXPECT_EQ(BroadcastStatus(page), "disable");
}

// The member leaves while the remove dialog of its row is open: the row is
// taken out of the list at once but lives until its dialog has closed, and
// a confirmation then asks nothing of the controller.
TEST(ScreenGroupHostPage, AMemberThatLeavesUnderItsOpenDialogIsDroppedAfterIt)
{
    Group();
    ScreenGroupHostPage page;
    std::thread([&page] { page.OnClientAdded("member-a", "A", false); }).join();
    ASSERT_TRUE(WaitForRows(page, 1));
    QPointer<ScreenGroupItem> row = page.GetItem("member-a");
    std::vector<std::string> disconnects;
    QObject::connect(row, &ScreenGroupItem::DisconnectSgl,
                     [&disconnects](std::string uuid) { disconnects.push_back(std::move(uuid)); });
    bool reported = false;
    bool aliveUnderDialog = false;
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (!reported) {
            std::thread([&page] { page.OnClientRemoved("member-a"); }).join();
            reported = true;
            return;
        }
        if (Rows(page) != 0)
            return;
        aliveUnderDialog = !row.isNull();
        poll->stop();
        poll->deleteLater();
        modal->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    });
    poll->start(10);
    QTest::mouseRelease(Child<QWidget>(row, "disconnectIcon"), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(aliveUnderDialog);
    EXPECT_TRUE(disconnects.empty());
    EXPECT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return row.isNull();
    })) << "the row was not deleted after its dialog";
    EXPECT_EQ(page.GetItem("member-a"), nullptr);
    EXPECT_EQ(BroadcastStatus(page), "disable");
}
