// The device list and its rows, driven by real senders on the real command
// server of this process (the controller hub and every controller behind
// it), on a 1920 x 1080 X screen.
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/DeviceManageItem.h"
#include "app/DeviceManageWidget.h"
#include "app/ServerHub.h"
#include "common/AppState.h"
#include "qtwidgets/QtListWidget.h"
#include "tests/app/windows/SenderLink.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/TestSupport.h"

using kswin::Child;
using kswin::SenderLink;

namespace {

// The rows in the order the list shows them.
std::vector<DeviceManageItem*> Rows(DeviceManageWidget& page)
{
    // The list's layout is walked because its item order is the order on screen. An item without a
    // DeviceManageItem widget, such as a spacer, fails the cast and is passed over, and a list
    // without a layout gives an empty vector.
    std::vector<DeviceManageItem*> rows;
    QLayout* layout = Child<QtListWidget>(&page, "deviceListWidget")->layout();
    for (int i = 0; layout && i < layout->count(); ++i)
        if (auto* row = qobject_cast<DeviceManageItem*>(layout->itemAt(i)->widget()))
            rows.push_back(row);
    return rows;
}

// Drains the event queue on each poll so that work queued by the server reaches the page, then
// compares only the last recorded signal. Counts passed on the way do not matter. A last value
// that already equals count ends the wait at once, while a spy without signals satisfies no count,
// not even 0.
bool WaitForCount(QSignalSpy& counts, int count)
{
    return kstest::WaitUntil([&] {
        kswin::Drain();
        return !counts.isEmpty() && counts.last().at(0).toInt() == count;
    });
}

// The activity is read from the label's dynamic property, not from its text; an unset property
// gives an empty string and so matches no state.
QString State(DeviceManageItem* row) { return Child<QLabel>(row, "funcStateLabel")->property("state").toString(); }

class DeviceList : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = std::make_unique<DeviceManageWidget>();
        page->resize(1080, 625);
        page->show();
        // The spy is attached before any sender connects, so the counts are recorded from the
        // first join on.
        counts = std::make_unique<QSignalSpy>(page.get(), &DeviceManageWidget::DeviceCountChange);
        port = kswin::StartedCommandPort();
        // A fatal failure in SetUp keeps the test body from running, so no test tries to connect
        // to port 0.
        ASSERT_NE(port, 0) << "the command server is bound";
    }

    // Connects n senders with the uuids "sender-<i>" and waits for their rows.
    std::vector<std::unique_ptr<SenderLink>> Join(int n, int deviceType = 5)
    {
        std::vector<std::unique_ptr<SenderLink>> senders;
        for (int i = 0; i < n; ++i) {
            senders.push_back(std::make_unique<SenderLink>());
            // Failures here are EXPECTs because ASSERT macros need a function that returns void.
            EXPECT_TRUE(senders.back()->Join(port, "sender-" + std::to_string(i), "Laptop " + std::to_string(i),
                                             deviceType));
            EXPECT_TRUE(senders.back()->Next(1, 101)) << "connect answer";
            // The row is awaited before the next sender connects. This fixes the row order and
            // makes the count exact: for n = 3 the waits are for 1, 2 and 3. The page must be
            // empty when Join is called.
            EXPECT_TRUE(WaitForCount(*counts, i + 1));
        }
        return senders;
    }

    std::unique_ptr<DeviceManageWidget> page;
    // Declared after page and therefore destroyed before it, while the object it watches still
    // exists.
    std::unique_ptr<QSignalSpy> counts;
    int port = 0;
};

}  // namespace

TEST_F(DeviceList, RowsFollowTheConnectedSenders)
{
    // The rounds share one page and one spy, so each has to end with an empty list for the next
    // Join to count from 0. With n = 0 nothing connects and nothing is awaited: the checks see the
    // page as it was built.
    for (int n : {0, 1, 3}) {
        SCOPED_TRACE(n);
        auto senders = Join(n);
        const auto rows = Rows(*page);
        // Fatal, because the loop below indexes rows up to n - 1.
        ASSERT_EQ(rows.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(rows[i]->GetDeviceUuid(), QString("sender-%1").arg(i)) << "rows in connection order";
            EXPECT_EQ(Child<QLabel>(rows[i], "nameLabel")->text(), QString("Laptop %1").arg(i));
        }
        auto* pages = Child<QStackedWidget>(page.get(), "stackedWidget");
        EXPECT_EQ(pages->currentWidget()->objectName(), n == 0 ? QString("emptyPage") : QString("deviceListPage"));
        EXPECT_EQ(Child<QPushButton>(page.get(), "disconnectAllButton")->isVisible(), n != 0);

        // Senders that leave take their rows with them.
        for (int i = n - 1; i >= 0; --i) {
            // i is also the number of rows left after this close: with three senders, closing
            // senders[2] leaves 2, then 1, then 0.
            senders[i]->Close();
            EXPECT_TRUE(WaitForCount(*counts, i));
        }
        EXPECT_TRUE(Rows(*page).empty());
        EXPECT_EQ(pages->currentWidget()->objectName(), QString("emptyPage"));
        EXPECT_FALSE(Child<QPushButton>(page.get(), "disconnectAllButton")->isVisible());
    }
}

TEST_F(DeviceList, RowStateFollowsWhatTheSenderDoes)
{
    auto senders = Join(1);
    // This pointer and the buttons below are used until the end of the test, which requires the
    // list to keep the same row object while its activity changes.
    DeviceManageItem* row = Rows(*page).at(0);
    auto* view = Child<QPushButton>(row, "viewButton");
    auto* grant = Child<QPushButton>(row, "grantButton");
    auto* stop = Child<QPushButton>(row, "disconnectButton");
    // The steps build on each other. Each activity is followed by the message with num 3 that
    // returns the row to normal; without it, 6/2 after 7/7 would find the state already forward
    // and its wait would prove nothing.
    struct Step {
        int type;
        int num;
        const char* state;
        const char* text;
        bool viewShown;
        bool grantShown;
        const char* stopState;
    } const steps[] = {
        {4, 1, "reverse", "content_mirroring", false, true, "terminate"},
        {4, 3, "normal", "connect_connected", true, false, "disconnect"},
        // A camera message that starts no stream (a start would also bring
        // the display's stream-started event, which shows the screen state).
        {7, 7, "forward", "content_cameraing", false, false, "terminate"},
        {7, 3, "normal", "connect_connected", true, false, "disconnect"},
        {6, 2, "forward", "content_screening", false, false, "terminate"},
        {6, 3, "normal", "connect_connected", true, false, "disconnect"},
    };
    EXPECT_EQ(State(row), QStringLiteral("normal"));
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.type) + "/" + std::to_string(s.num));
        ASSERT_TRUE(senders[0]->Send(s.type, s.num));
        EXPECT_TRUE(kstest::WaitUntil([&] {
            kswin::Drain();
            // State and view button are awaited together. The checks after the wait read only
            // once, so the rest of the row must have changed by the time these two have.
            return State(row) == QLatin1String(s.state) && view->isVisible() == s.viewShown;
        }));
        EXPECT_EQ(Child<QLabel>(row, "funcStateLabel")->text(), QString::fromLatin1(s.text));
        EXPECT_EQ(grant->isVisible(), s.grantShown) << "the grant button only during a desktop sync";
        EXPECT_EQ(stop->property("state").toString(), QString::fromLatin1(s.stopState));
    }

    // An invitation: the sender gets the view request, the row waits.
    view->click();
    Json::Value request;
    EXPECT_TRUE(senders[0]->Next(6, 101, &request));
    kswin::Drain();
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(Child<QWidget>(row, "LoadingLabel")->isVisible());
    EXPECT_EQ(State(row), QStringLiteral("normal")) << "an invitation keeps the activity text";

    // The projection display reports a refusal or a started stream by uuid;
    // another sender's uuid changes nothing.
    kswin::PostAndDeliver(QtCustomEvent::StreamStarted, "someone-else");
    // The loading label still shown means that the row compared the uuid and left its invitation
    // pending.
    EXPECT_TRUE(Child<QWidget>(row, "LoadingLabel")->isVisible());
    kswin::PostAndDeliver(QtCustomEvent::StreamStarted, "sender-0");
    // Read without a wait, unlike after a message over the socket: the posted event has been
    // handled when PostAndDeliver returns.
    EXPECT_EQ(State(row), QStringLiteral("forward"));
    EXPECT_FALSE(Child<QWidget>(row, "LoadingLabel")->isVisible());

    // Stopping a projection asks nothing and sends the quit to the sender.
    stop->click();
    // No modal answer was armed before the click, so a confirmation dialog would find nobody to
    // press its buttons.
    EXPECT_TRUE(senders[0]->Next(6, 103));
    EXPECT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return State(row) == QLatin1String("normal");
    }));
}

TEST_F(DeviceList, GrantingTouchSendsThePortAnswerAndFlipsTheButton)
{
    auto senders = Join(1);
    DeviceManageItem* row = Rows(*page).at(0);
    ASSERT_TRUE(senders[0]->Send(4, 1));
    auto* grant = Child<QPushButton>(row, "grantButton");
    // Fatal, because QAbstractButton::click() also works on a hidden button and the clicks below
    // would hide a missing grant button.
    ASSERT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        return grant->isVisible();
    }));
    EXPECT_EQ(grant->property("status").toString(), QStringLiteral("disable"));
    // Each click toggles, so the order matters: from disable, the first click sends touchState 1
    // and leaves enable, the second sends 2 and leaves disable again. Each answer is taken before
    // the next click.
    for (const auto& [touchState, status] : {std::make_pair(1, "enable"), std::make_pair(2, "disable")}) {
        grant->click();
        Json::Value answer;
        ASSERT_TRUE(senders[0]->Next(3, 101, &answer));
        EXPECT_EQ(answer["touchState"].asInt(), touchState);
        EXPECT_EQ(grant->property("status").toString(), QString::fromLatin1(status));
    }
}

TEST_F(DeviceList, DisconnectAllSendsTheDisconnectToEverySender)
{
    auto senders = Join(3);
    // Joining left 1, 2 and 3 in the spy. Once it is cleared, an entry can only come from the
    // button.
    counts->clear();

    // Cancelled: nothing is sent, nothing changes.
    kswin::ClickInNextModal("cancelButton");
    // The answer is armed before the click, since a modal dialog opened inside click() would
    // otherwise wait for a press that cannot come.
    Child<QPushButton>(page.get(), "disconnectAllButton")->click();
    kswin::Drain();
    EXPECT_EQ(Rows(*page).size(), 3u);
    EXPECT_TRUE(counts->isEmpty());

    kswin::ClickInNextModal("confirmButton");
    Child<QPushButton>(page.get(), "disconnectAllButton")->click();
    for (auto& sender : senders)
        EXPECT_TRUE(sender->Next(1, 102)) << "each sender hears the disconnect";
    // One count for each removed row, 2, 1 and 0, and then a further 0. The size is asserted
    // because at() needs valid indexes; signals after the fourth are not looked at.
    ASSERT_GE(counts->size(), 4);
    const int expected[] = {2, 1, 0, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(counts->at(i).at(0).toInt(), expected[i]);
    EXPECT_TRUE(Rows(*page).empty());
    EXPECT_EQ(Child<QStackedWidget>(page.get(), "stackedWidget")->currentWidget()->objectName(),
              QString("emptyPage"));
}

TEST_F(DeviceList, TheRowDisconnectsItsSenderOnlyWhenConfirmed)
{
    auto senders = Join(2);
    DeviceManageItem* first = Rows(*page).at(0);
    kswin::ClickInNextModal("cancelButton");
    Child<QPushButton>(first, "disconnectButton")->click();
    kswin::Drain();
    // The row has to survive the cancelled round, because first is clicked again below.
    EXPECT_EQ(Rows(*page).size(), 2u);

    kswin::ClickInNextModal("confirmButton");
    Child<QPushButton>(first, "disconnectButton")->click();
    EXPECT_TRUE(senders[0]->Next(1, 102));
    // Join ended with a count of 2, so a last value of 1 can only come from this disconnect.
    EXPECT_TRUE(WaitForCount(*counts, 1));
    // The list is read anew; first is not touched again, since its row has left the list.
    const auto rows = Rows(*page);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->GetDeviceUuid(), QStringLiteral("sender-1"));
}

namespace {

// A sender that writes a burst as fast as the receiver takes it and reads
// (and drops) whatever comes back, on a thread of its own.
class BurstSender {
public:
    // Connecting happens on the caller's thread, so connected() is settled when the constructor
    // returns. The writing thread starts at once, and only for a live connection.
    BurstSender(int port, std::string bytes) : m_bytes(std::move(bytes))
    {
        m_connected = m_link.Connect(port);
        if (m_connected)
            m_thread = std::thread([this] { Run(); });
    }
    ~BurstSender()
    {
        // The flag is set before the join; the loop sees it within about 50 ms, the timeout of its
        // poll. The join must come before the members go, as the thread uses the socket and the
        // bytes, and destroying a joinable std::thread ends the process.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool connected() const { return m_connected; }
    // True once the last byte has been handed to the kernel, which does not mean that the receiver
    // has read it.
    bool sent() const { return m_sent; }
    SenderLink& link() { return m_link; }

private:
    void Run()
    {
        const int fd = m_link.fd();
        size_t done = 0;
        while (!m_stop) {
            // POLLOUT is requested only while bytes remain, since an idle writable socket would
            // make poll return at once and spin the loop. POLLIN stays on so that unread answers
            // cannot fill the buffers and stall the other side.
            pollfd p{fd, static_cast<short>(POLLIN | (done < m_bytes.size() ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            if (p.revents & POLLIN) {
                char buf[65536];
                // 0 means that the peer has closed, which ends the thread. A negative result is
                // ignored and the loop polls again.
                if (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) == 0)
                    return;
            }
            if ((p.revents & POLLOUT) && done < m_bytes.size()) {
                // A send may take only part of the rest, so done advances by what was accepted; a
                // failed send leaves it alone and is tried again. MSG_NOSIGNAL turns a closed peer
                // into an error instead of a SIGPIPE that would kill the test process.
                const ssize_t n = send(fd, m_bytes.data() + done, m_bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    done += static_cast<size_t>(n);
                m_sent = done == m_bytes.size();
            }
            if (p.revents & (POLLERR | POLLHUP))
                return;
        }
    }

    SenderLink m_link;
    std::string m_bytes;
    bool m_connected = false;
    // Written by the sending thread and polled by the test's thread, hence atomic; m_stop goes the
    // other way.
    std::atomic<bool> m_sent{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

// 16384 connect requests sent at once by one sender: a sender that joins
// meanwhile gets its answer and its row, and the burst leaves one row.
TEST_F(DeviceList, ConnectRequestBurstNeitherFreezesNorFloodsTheList)
{
    // The whole burst is built before connecting, so the thread has nothing to do but write. The
    // records differ only in their number, 1 to 16384; they share one uuid, which is why one row
    // is expected from them.
    std::string burst;
    const std::string request = SenderLink::ConnectRequestJson("burst", "Burst", 5);
    for (unsigned i = 0; i < 16384; ++i)
        burst += SenderLink::Record(1, 1, i + 1, request);
    BurstSender flood(port, burst);
    ASSERT_TRUE(flood.connected());

    SenderLink newcomer;
    ASSERT_TRUE(newcomer.Join(port, "after-burst", "Newcomer", 5));
    EXPECT_TRUE(newcomer.Next(1, 101)) << "the newcomer's connect answer";
    // Waits for the uuid and not for a count, because the row of the burst may come before or
    // after this one.
    EXPECT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        for (auto* row : Rows(*page))
            if (row->GetDeviceUuid() == QStringLiteral("after-burst"))
                return true;
        return false;
    })) << "the newcomer's row";

    EXPECT_TRUE(kstest::WaitUntil([&] { return flood.sent(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(newcomer.Send(0, 0)) << "a Ping after the burst";
    EXPECT_TRUE(newcomer.Next(0, 0));
    kswin::Drain();
    // 16385 connect requests carried two uuids, so two rows remain.
    EXPECT_TRUE(WaitForCount(*counts, 2));
    EXPECT_EQ(Rows(*page).size(), 2u);
}

// A connection that announces one uuid after another is one sender: one row,
// the latest uuid's; its close takes the row away.
TEST_F(DeviceList, UuidSwitchOnOneConnectionLeavesOneRow)
{
    SenderLink link;
    ASSERT_TRUE(link.Join(port, "switch-0", "Switcher", 5));
    ASSERT_TRUE(link.Next(1, 101));
    // Each uuid is answered before the next is announced, so the switches happen one at a time,
    // from switch-0 to switch-4 on one socket.
    for (int i = 1; i < 5; ++i) {
        ASSERT_TRUE(link.Identify("switch-" + std::to_string(i), "Switcher", 5));
        ASSERT_TRUE(link.Next(1, 101));
    }
    ASSERT_TRUE(link.Send(0, 0));
    ASSERT_TRUE(link.Next(0, 0));
    EXPECT_TRUE(kstest::WaitUntil([&] {
        kswin::Drain();
        const auto rows = Rows(*page);
        // The size is tested first, which keeps rows[0] from being read while the list is empty.
        return rows.size() == 1 && rows[0]->GetDeviceUuid() == QStringLiteral("switch-4");
    }));
    EXPECT_TRUE(WaitForCount(*counts, 1));

    link.Close();
    EXPECT_TRUE(WaitForCount(*counts, 0));
    EXPECT_TRUE(Rows(*page).empty());
}
