// The screen-group pages of the main window on a real X screen with the
// real controller hub: the role choice and its resume at start-up, a pin
// code typed into the six boxes with real key events and looked up at a
// pin code service on 127.0.0.1 leading to a connection to the main screen
// it names (a listener standing in for it), a code that does not decode, a
// listed host that has gone, and the connect page following the group
// controller's reports, made on a thread of their own as the controller
// makes them.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QWindow>
#include <QThreadPool>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/ScreenGroupServer.h"
#include "app/ServerHub.h"
#include "app/discovery/SSDPService.h"
#include "app/discovery/ScreenGroupConnectPage.h"
#include "app/discovery/ScreenGroupGuestPage.h"
#include "app/discovery/ScreenGroupItem.h"
#include "app/discovery/ScreenGroupMainPage.h"
#include "app/discovery/ScreenGroupWidget.h"
#include "common/ConfigSys.h"
#include "qtwidgets/PinCodeLineEdit.h"
#include "qtwidgets/QtCustomEvent.h"
#include "qtwidgets/QtListWidget.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tests/app/windows/WindowsTestApp.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PinTestSupport.h"
#include "tests/support/TestSupport.h"

using kswin::Child;
using kssettings::StoreSetting;
using kssettings::StoredSetting;

namespace {

constexpr unsigned short kCommandPorts[] = {7385, 29736, 2067, 39458};

// Waits for the condition while the GUI thread's events run.
bool WaitForGui(const std::function<bool()>& condition)
{
    return kstest::WaitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return condition();
        },
        std::chrono::milliseconds(30000));
}

// A main screen's command port on 127.0.0.1 that only counts who connects.
class Listener {
public:
    // Port 0 takes any free port; otherwise false from Bound() when taken.
    explicit Listener(unsigned short port = 0)
    {
        m_fd = kstest::BindLoopback(SOCK_STREAM | SOCK_CLOEXEC, port, 8);
        m_port = kstest::LocalPort(m_fd);
    }
    ~Listener()
    {
        for (int fd : m_accepted)
            close(fd);
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Bound() const { return m_fd >= 0; }
    unsigned short Port() const { return m_port; }
    // Accepts what is waiting; the number of connections so far.
    int Accepted()
    {
        pollfd p{m_fd, POLLIN, 0};
        while (poll(&p, 1, 0) == 1) {
            const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                break;
            m_accepted.push_back(fd);
        }
        return static_cast<int>(m_accepted.size());
    }
    // The n-th accepted connection.
    int Connection(std::size_t n) const { return m_accepted.at(n); }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
    std::vector<int> m_accepted;
};

// Reads one HTTP request (headers and the body they announce) from the
// connection; empty when it ends first.
std::string ReadRequest(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const std::size_t end = text.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::size_t length = text.find("Content-Length: ");
            const std::size_t body = length == std::string::npos ? 0 : std::stoul(text.substr(length + 16));
            if (text.size() >= end + 4 + body)
                return text;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::string();
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

void WriteJsonResponse(int fd, const std::string& json)
{
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
    ASSERT_EQ(send(fd, response.data(), response.size(), MSG_NOSIGNAL), static_cast<ssize_t>(response.size()));
}

// Records the screen-group custom events posted to the application.
struct GroupEvents : kswin::PostedEvents {
    GroupEvents() : PostedEvents(kswin::Kinds({QtCustomEvent::ScreenGroupJoined, QtCustomEvent::ScreenGroupLeft})) {}
    std::vector<int> seen() const { return Types(); }
};

std::shared_ptr<ScreenGroupServer> Bridge() { return ServerHub::GetInstance()->GetScreenGroupServer(); }

int CurrentPage(ScreenGroupWidget& widget) { return Child<QStackedWidget>(&widget, "stackedWidget")->currentIndex(); }

std::vector<PinCodeLineEdit*> Boxes(ScreenGroupWidget& widget)
{
    std::vector<PinCodeLineEdit*> boxes;
    for (int i = 1; i <= 6; ++i)
        boxes.push_back(Child<PinCodeLineEdit>(&widget, ("number" + std::to_string(i)).c_str()));
    return boxes;
}

// The pin code lookups the service saw (the hub's pin code controller asks
// it for this receiver's own code too).
int Lookups(const pintest::FakePinService& service)
{
    int lookups = 0;
    for (const auto& request : service.Requests())
        lookups += request.path == "/api/v1/pin/screen/info/get" ? 1 : 0;
    return lookups;
}

// Runs the call on a thread of its own, as the controller reports.
void OnLibraryThread(const std::function<void()>& call) { std::thread(call).join(); }

class ScreenGroupPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pages' texts as the program shows them.
        ASSERT_TRUE(m_english.loaded());
        StoreSetting("ScreenGroupStatus", "NotInGroup");
        StoreSetting("ScreenGroupSecondStatus", "disconnected");
    }
    void TearDown() override
    {
        // The next test, and the main window's tests, start outside any group.
        Bridge()->ClientDisConnect();
        Bridge()->StopScreenGroupServer();
        SSDPService::GetInstance()->StartScreenGroupResponse(false);
        kswin::Drain();
        StoreSetting("ScreenGroupStatus", "NotInGroup");
        StoreSetting("ScreenGroupSecondStatus", "disconnected");
        m_english.Remove();
    }

    // Shows the page on the guest page with the first box focused.
    void OpenGuestPage(ScreenGroupWidget& widget)
    {
        widget.show();
        widget.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
        Child<QPushButton>(&widget, "guestButton")->click();
        ASSERT_EQ(CurrentPage(widget), ScreenGroupWidget::kGuestPage);
        QTest::mouseClick(Boxes(widget)[3], Qt::LeftButton);
        ASSERT_TRUE(WaitForGui([&] { return QApplication::focusWidget() == Boxes(widget)[0]; }))
            << "a click in any box goes to the first empty one";
    }

    // Shows the widget on the guest page, whose list the test then feeds.
    static ScreenGroupGuestPage* ShowGuestPage(ScreenGroupWidget& widget)
    {
        widget.show();
        Child<QPushButton>(&widget, "guestButton")->click();
        return Child<ScreenGroupGuestPage>(&widget, "guestPage");
    }

    // Types the text key by key into whatever box has the focus.
    static void Type(const std::string& text)
    {
        for (char c : text)
            QTest::keyClick(QApplication::focusWidget(), c);
    }

    kswin::English m_english;
};

}  // namespace

TEST_F(ScreenGroupPagesTest, TheRoleChoiceIsStoredAndResumedAtStartUp)
{
    Listener mainScreen;
    ASSERT_TRUE(mainScreen.Bound());
    struct Case {
        const char* status;
        const char* secondStatus;
        int page;
        std::vector<int> events;
        bool connects;
    };
    const Case cases[] = {
        {"", "", ScreenGroupWidget::kMainPage, {}, false},
        {"NotInGroup", "Connected", ScreenGroupWidget::kMainPage, {}, false},
        {"IsMainScreen", "", ScreenGroupWidget::kHostPage, {QtCustomEvent::ScreenGroupJoined}, false},
        {"IsSencondScreen", "disconnected", ScreenGroupWidget::kMainPage, {}, false},
        {"IsSencondScreen", "Connected", ScreenGroupWidget::kConnectPage, {QtCustomEvent::ScreenGroupJoined}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + "/" + c.secondStatus);
        StoreSetting("ScreenGroupStatus", c.status);
        StoreSetting("ScreenGroupSecondStatus", c.secondStatus);
        StoreSetting("strScreenGroupSecondIP", "127.0.0.1");
        StoreSetting("ScreenGroupSecondPort", std::to_string(mainScreen.Port()));
        const int before = mainScreen.Accepted();
        GroupEvents events;
        {
            ScreenGroupWidget widget;
            EXPECT_EQ(CurrentPage(widget), c.page);
            kswin::Drain();
            EXPECT_EQ(events.seen(), c.events);
            // The stored role is kept as it was, whatever page shows.
            EXPECT_EQ(ConfigSys::GetScreenGroupStatus(), c.status);
            if (c.connects) {
                EXPECT_TRUE(WaitForGui([&] { return mainScreen.Accepted() > before; }))
                    << "the stored main screen is connected again";
                EXPECT_FALSE(Child<ScreenGroupConnectPage>(&widget, "connectPage")->IsConnected());
            } else {
                EXPECT_EQ(mainScreen.Accepted(), before);
            }
        }
        Bridge()->ClientDisConnect();
    }

    // The user's choices, each stored at once; closing the guest page gives
    // the role up, closing on another page only leaves the page.
    StoreSetting("ScreenGroupStatus", "NotInGroup");
    ScreenGroupWidget widget;
    QSignalSpy closed(&widget, &ScreenGroupWidget::Close);
    GroupEvents events;
    Child<QPushButton>(&widget, "guestButton")->click();
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kGuestPage);
    EXPECT_EQ(StoredSetting("ScreenGroupStatus"), "IsSencondScreen");
    Child<QPushButton>(&widget, "closeButton")->click();
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kMainPage);
    EXPECT_EQ(StoredSetting("ScreenGroupStatus"), "NotInGroup");
    EXPECT_EQ(closed.count(), 0);
    Child<QPushButton>(&widget, "hostButton")->click();
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kHostPage);
    EXPECT_EQ(StoredSetting("ScreenGroupStatus"), "IsMainScreen");
    Child<QPushButton>(&widget, "closeButton")->click();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kHostPage);
    EXPECT_EQ(StoredSetting("ScreenGroupStatus"), "IsMainScreen");
    kswin::Drain();
    EXPECT_EQ(events.seen(), (std::vector<int>{QtCustomEvent::ScreenGroupJoined, QtCustomEvent::ScreenGroupLeft,
                                             QtCustomEvent::ScreenGroupJoined}));
}

TEST_F(ScreenGroupPagesTest, TheCardsDescribeBothRolesInParagraphsOfTheScreensLineHeight)
{
    EXPECT_EQ(ScreenGroupMainPage::DescriptionParagraph(QStringLiteral("one\\ntwo\\nthree"), 1.5),
              QStringLiteral("<p style='line-height:36px;font-weight: 500;'>one<br>two<br>three</p>"));
    EXPECT_EQ(ScreenGroupMainPage::DescriptionParagraph(QStringLiteral("plain"), 1.25),
              QStringLiteral("<p style='line-height:30px;font-weight: 500;'>plain</p>"));

    ScreenGroupWidget widget;
    EXPECT_EQ(Child<QLabel>(&widget, "titleLabel")->text(), QStringLiteral("Screen group"));
    EXPECT_EQ(Child<QPushButton>(&widget, "hostButton")->text(), QStringLiteral("Create group"));
    EXPECT_EQ(Child<QPushButton>(&widget, "guestButton")->text(), QStringLiteral("Join group"));
    EXPECT_TRUE(Child<QLabel>(&widget, "guestText2")->text().contains(QStringLiteral("pin code<br>or pick")));
}

// The height and width a label's text takes when the label lays it out: a
// rich paragraph as the label's own text document does (its font, no
// document margin, wrapped at the label's width only when the label wraps),
// plain text with the label's font metrics.
namespace {
QSizeF TextExtent(const QLabel& label)
{
    const QRect box = label.contentsRect();
    if (!Qt::mightBeRichText(label.text())) {
        const int wrap = label.wordWrap() ? Qt::TextWordWrap : 0;
        return QFontMetrics(label.font()).boundingRect(box, int(label.alignment()) | wrap, label.text()).size();
    }
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(label.font());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(label.wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    document.setDefaultTextOption(option);
    document.setHtml(label.text());
    document.setTextWidth(box.width());
    return QSizeF(document.idealWidth(), document.size().height());
}
}  // namespace

TEST_F(ScreenGroupPagesTest, EachCardShowsItsWholeTextsWithoutOverlaps)
{
    kswin::ProgramLook look;
    ScreenGroupWidget widget;
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    kswin::Drain();
    const struct {
        const char* card;
        std::vector<const char*> rows;
        const char* textFrame;
        std::vector<const char*> texts;
    } cards[] = {
        {"hostFrame", {"frame_23", "hostMainText", "frame_24", "frame_22"}, "hostTextFrame", {"hostText1", "hostText2"}},
        {"guestFrame", {"frame_20", "guestMainText", "frame_25", "frame_21"}, "guestTextFrame",
         {"guestText1", "guestText2"}},
    };
    for (const auto& c : cards) {
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const QRect row = Child<QWidget>(&widget, c.rows[i])->geometry();
            for (std::size_t j = i + 1; j < c.rows.size(); ++j)
                EXPECT_FALSE(row.intersects(Child<QWidget>(&widget, c.rows[j])->geometry()))
                    << c.rows[i] << " overlaps " << c.rows[j];
        }
        QWidget* frame = Child<QWidget>(&widget, c.textFrame);
        EXPECT_TRUE(frame->parentWidget()->rect().contains(frame->geometry())) << c.textFrame;
        EXPECT_FALSE(Child<QWidget>(&widget, c.texts[0])->geometry().intersects(
            Child<QWidget>(&widget, c.texts[1])->geometry()))
            << c.card;
        for (const char* name : c.texts) {
            const QLabel* label = Child<QLabel>(&widget, name);
            EXPECT_TRUE(frame->rect().contains(label->geometry())) << name << " reaches out of " << c.textFrame;
            const QSizeF extent = TextExtent(*label);
            const QRect box = label->contentsRect();
            EXPECT_LE(extent.height(), box.height()) << name << ": " << label->text().toStdString();
            EXPECT_LE(extent.width(), box.width()) << name << ": " << label->text().toStdString();
        }
    }
    // The host's description is the program's own text, whole.
    EXPECT_TRUE(Child<QLabel>(&widget, "hostText2")
                    ->text()
                    .contains(QStringLiteral("Create a group on this display.<br>Second screens show what you share.")));
}

TEST_F(ScreenGroupPagesTest, ATypedPinCodeIsLookedUpAndConnectsToTheMainScreenItNames)
{
    // The main screen listens on one of the command ports the hub of this
    // process has left free.
    std::unique_ptr<Listener> mainScreen;
    int portIndex = 0;
    for (; portIndex < 4 && !mainScreen; ++portIndex) {
        auto candidate = std::make_unique<Listener>(kCommandPorts[portIndex]);
        if (candidate->Bound())
            mainScreen = std::move(candidate);
    }
    ASSERT_TRUE(mainScreen) << "no command port free on 127.0.0.1";

    pintest::FakePinService service;
    pintest::ServiceEnv env(service.BaseUrl());
    service.Reply(200, R"({"status":"0","data":{"ip":"127.0.0.1","port":")" + std::to_string(mainScreen->Port()) +
                           R"(","roomId":""}})");

    ScreenGroupWidget widget;
    OpenGuestPage(widget);
    std::vector<std::string> codes;
    QObject::connect(Child<ScreenGroupGuestPage>(&widget, "guestPage"), &ScreenGroupGuestPage::InputFinnished,
                     [&](std::string code) { codes.push_back(code); });
    // Letters are upper-cased; each character moves the focus on.
    Type("0w1x2z");
    EXPECT_EQ(codes, std::vector<std::string>{"0W1X2Z"});
    // The connect page shows at once; the lookup runs meanwhile.
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kConnectPage);
    EXPECT_FALSE(Child<ScreenGroupGuestPage>(&widget, "guestPage")->isEnabled());
    ASSERT_TRUE(WaitForGui([&] { return mainScreen->Accepted() == 1; }));
    EXPECT_EQ(Lookups(service), 1);
    EXPECT_EQ(ConfigSys::GetScreenGroupSecondIP(), "127.0.0.1");
    EXPECT_EQ(ConfigSys::GetScreenGroupSecondPort(), std::to_string(mainScreen->Port()));
}

TEST_F(ScreenGroupPagesTest, ACodeThatDoesNotDecodeConnectsNowhereAndBringsTheGuestPageBack)
{
    pintest::FakePinService service;
    pintest::ServiceEnv env(service.BaseUrl());
    service.Reply(200, R"({"status":"1","msg":"unknown code"})");
    StoreSetting("strScreenGroupSecondIP", "untouched");

    ScreenGroupWidget widget;
    OpenGuestPage(widget);
    Type("0ABCDE");
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kConnectPage);
    ASSERT_TRUE(WaitForGui([&] { return CurrentPage(widget) == ScreenGroupWidget::kGuestPage; }));
    EXPECT_EQ(Lookups(service), 1);
    // No connection was attempted: every attempt stores the address it tries.
    EXPECT_EQ(ConfigSys::GetScreenGroupSecondIP(), "untouched");
    EXPECT_EQ(StoredSetting("ScreenGroupSecondStatus"), "disconnected");
    EXPECT_TRUE(Child<ScreenGroupGuestPage>(&widget, "guestPage")->isEnabled());
    for (PinCodeLineEdit* box : Boxes(widget)) {
        EXPECT_TRUE(box->isEnabled());
        EXPECT_TRUE(box->text().isEmpty());
    }
}

TEST_F(ScreenGroupPagesTest, ALookupThatAnswersAfterTheUserLeftConnectsNowhere)
{
    // A pin code service that answers only when the test says so: while it
    // waits, the page goes on.
    Listener slowService;
    Listener mainScreen;
    ASSERT_TRUE(slowService.Bound() && mainScreen.Bound());
    pintest::ServiceEnv env("http://127.0.0.1:" + std::to_string(slowService.Port()));
    StoreSetting("strScreenGroupSecondIP", "untouched");

    ScreenGroupWidget widget;
    OpenGuestPage(widget);
    Type("0W1X2Z");
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kConnectPage);
    int fd = -1;
    std::vector<bool> read;
    ASSERT_TRUE(WaitForGui([&] {
        const int accepted = slowService.Accepted();
        read.resize(static_cast<std::size_t>(accepted), false);
        for (int i = 0; i < accepted && fd < 0; ++i) {
            const int connection = slowService.Connection(static_cast<std::size_t>(i));
            pollfd p{connection, POLLIN, 0};
            if (read[static_cast<std::size_t>(i)] || poll(&p, 1, 0) != 1)
                continue;
            read[static_cast<std::size_t>(i)] = true;
            // The hub's pin code controller may ask for this receiver's own
            // code at the same service.
            if (ReadRequest(connection).find(" /api/v1/pin/screen/info/get ") != std::string::npos)
                fd = connection;
        }
        return fd >= 0;
    })) << "the lookup reached the service";

    // The user leaves the connect page while the service has not answered.
    QTest::mouseClick(Child<QLabel>(&widget, "exitLabel"), Qt::LeftButton);
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kGuestPage);

    WriteJsonResponse(fd, R"({"status":"0","data":{"ip":"127.0.0.1","port":")" + std::to_string(mainScreen.Port()) +
                              R"(","roomId":""}})");
    shutdown(fd, SHUT_WR);
    QThreadPool::globalInstance()->waitForDone();
    kswin::Drain();
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kGuestPage);
    EXPECT_EQ(ConfigSys::GetScreenGroupSecondIP(), "untouched") << "no connection was attempted";
    EXPECT_EQ(mainScreen.Accepted(), 0);
}

TEST_F(ScreenGroupPagesTest, AnIncompleteCodeIsNotHandedOn)
{
    ScreenGroupWidget widget;
    OpenGuestPage(widget);
    auto boxes = Boxes(widget);
    int finished = 0;
    QObject::connect(Child<ScreenGroupGuestPage>(&widget, "guestPage"), &ScreenGroupGuestPage::InputFinnished,
                     [&] { ++finished; });
    Type("ABCD");
    // Backspace in the fifth box empties the fourth and goes back there.
    ASSERT_EQ(QApplication::focusWidget(), boxes[4]);
    QTest::keyClick(boxes[4], Qt::Key_Backspace);
    EXPECT_TRUE(boxes[3]->text().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), boxes[3]);
    // The last box filled while the second is empty: nothing is handed on
    // and the focus goes to the gap.
    boxes[1]->clear();
    boxes[3]->setText(QStringLiteral("D"));
    boxes[4]->setText(QStringLiteral("E"));
    QTest::keyClick(boxes[5], Qt::Key_F);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kGuestPage);
    EXPECT_EQ(QApplication::focusWidget(), boxes[1]);
}

TEST_F(ScreenGroupPagesTest, AListedHostIsJoinedByItsAddressAndOneThatHasGoneIsNot)
{
    ScreenGroupWidget widget;
    auto* guest = ShowGuestPage(widget);
    auto* hosts = Child<QStackedWidget>(guest, "stackedWidget_2");
    auto* list = Child<QtListWidget>(guest, "listWidget");
    std::vector<std::pair<std::string, ushort>> joins;
    QObject::connect(guest, &ScreenGroupGuestPage::JoinMainScreenSgl,
                     [&](std::string ip, ushort port) { joins.emplace_back(ip, port); });
    EXPECT_EQ(hosts->currentIndex(), 1) << "no main screen yet";

    std::vector<SSDPRecord> found = {SSDPRecord("Room <b>1</b>", "127.0.0.1", 29736, "usn-1", "", "", ""),
                                     SSDPRecord("no port", "127.0.0.2", -1, "usn-2", "", "", "")};
    OnLibraryThread([&] { guest->OnSSDPRecordsChanged(0, &found); });
    ASSERT_TRUE(WaitForGui([&] { return hosts->currentIndex() == 0; }));
    auto rows = list->items();
    ASSERT_EQ(rows.size(), 2);
    auto* first = qobject_cast<ScreenGroupItem*>(rows[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), QStringLiteral("Room <b>1</b>")) << "in discovery order, the name as sent";
    // Joining a listed host connects to its address and port.
    QTest::mouseClick(Child<QPushButton>(first, "shareButton"), Qt::LeftButton);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].first, "127.0.0.1");
    EXPECT_EQ(joins[0].second, 29736);
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kConnectPage);
    Bridge()->ClientDisConnect();
    Child<ScreenGroupConnectPage>(&widget, "connectPage")->ConnectionFail();
    ASSERT_TRUE(WaitForGui([&] { return CurrentPage(widget) == ScreenGroupWidget::kGuestPage; }));
    guest->OnJoinMainScreen("usn-2", "127.0.0.2");
    EXPECT_EQ(joins.size(), 1u) << "a host without a port is not joined";

    // The host leaves: the new list has reached the page's copy, its row is
    // still drawn until the queued update runs. Picking it emits nothing.
    std::vector<SSDPRecord> none;
    OnLibraryThread([&] { guest->OnSSDPRecordsChanged(0, &none); });
    QTest::mouseClick(Child<QPushButton>(first, "shareButton"), Qt::LeftButton);
    EXPECT_EQ(joins.size(), 1u) << "a host that has gone is not joined";
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kGuestPage);
    EXPECT_TRUE(kstest::LogContains("No Such uuid"));
    ASSERT_TRUE(WaitForGui([&] { return hosts->currentIndex() == 1; }));
    EXPECT_TRUE(list->items().isEmpty());
}

// Counts the rows a list is given: each new row is a child added to it.
class RowsMade : public QObject {
public:
    explicit RowsMade(QWidget* list) { list->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded &&
            qobject_cast<ScreenGroupItem*>(static_cast<QChildEvent*>(event)->child()))
            ++count;
        return false;
    }
};

std::vector<SSDPRecord> Hosts(int from, int to)
{
    std::vector<SSDPRecord> hosts;
    for (int i = from; i < to; ++i)
        hosts.emplace_back("Room " + std::to_string(i), "10.0.0." + std::to_string(i), 7385,
                           "usn-" + std::to_string(i), "", "", "");
    return hosts;
}

std::vector<std::string> Shown(QtListWidget* list)
{
    std::vector<std::string> names;
    for (QtListWidgetItem* item : list->items())
        names.push_back(Child<QLabel>(item, "nameLabel")->text().toStdString());
    return names;
}

std::vector<std::string> Names(const std::vector<SSDPRecord>& records)
{
    std::vector<std::string> names;
    for (const SSDPRecord& r : records)
        names.push_back(r.name);
    return names;
}

// Any host of the network can make the service report a change as often as
// it likes: a burst of reports is one change of the list, which makes rows
// only for the hosts that came, leaves the rows of those that stayed alone,
// and is not applied at all while the page is hidden (it catches up when
// shown).
TEST_F(ScreenGroupPagesTest, ABurstOfChangesMakesOnlyTheNewRowsAndNoneWhileThePageIsHidden)
{
    ScreenGroupWidget widget;
    auto* guest = ShowGuestPage(widget);
    auto* list = Child<QtListWidget>(guest, "listWidget");
    RowsMade made(list);

    std::vector<SSDPRecord> stay = Hosts(1, 3);
    OnLibraryThread([&] { guest->OnSSDPRecordsChanged(0, &stay); });
    ASSERT_TRUE(WaitForGui([&] { return list->items().size() == 2; }));
    ASSERT_EQ(made.count, 2);
    const auto kept = list->items();

    // A forged host comes and goes 200 times while 50 others arrive one by one.
    std::vector<SSDPRecord> last;
    OnLibraryThread([&] {
        for (int i = 0; i < 200; ++i) {
            last = stay;
            const auto more = Hosts(10, 10 + std::min(50, i + 1));
            last.insert(last.end(), more.begin(), more.end());
            if (i % 2 == 0)
                last.emplace_back("Forged", "10.0.1.1", 7385, "usn-forged", "", "", "");
            guest->OnSSDPRecordsChanged(0, &last);
        }
    });
    ASSERT_TRUE(WaitForGui([&] { return Shown(list) == Names(last); })) << list->items().size();
    EXPECT_EQ(made.count, 2 + 50) << "rows made for the burst";
    EXPECT_EQ(list->items().mid(0, 2), kept) << "the rows of the hosts that stayed are the same rows";

    // The page hidden (the user closed the guest page): nothing is made.
    Child<QPushButton>(&widget, "closeButton")->click();
    ASSERT_EQ(CurrentPage(widget), ScreenGroupWidget::kMainPage);
    const int before = made.count;
    std::vector<SSDPRecord> hidden;
    OnLibraryThread([&] {
        for (int i = 0; i < 100; ++i) {
            hidden = Hosts(100 + i, 103 + i);
            guest->OnSSDPRecordsChanged(0, &hidden);
        }
    });
    QTest::qWait(2 * static_cast<int>(ScreenGroupGuestPage::kApplyEveryMs.count()));
    kswin::Drain();
    EXPECT_EQ(made.count, before) << "no rows made for a hidden page";
    // Shown again, it shows the latest list at once.
    Child<QPushButton>(&widget, "guestButton")->click();
    EXPECT_EQ(Shown(list), Names(hidden));
    EXPECT_EQ(made.count, before + 3);
}

// Two hosts of one name, as when another host of the network announces
// itself under a main screen's name and usn: both are listed, each with its
// address, and the one picked is the one connected to and stored.
TEST_F(ScreenGroupPagesTest, HostsOfOneNameShowTheirAddressesAndThePickedOneIsStored)
{
    Listener mainScreen;
    ASSERT_TRUE(mainScreen.Bound());
    ScreenGroupWidget widget;
    auto* guest = ShowGuestPage(widget);
    auto* list = Child<QtListWidget>(guest, "listWidget");

    std::vector<SSDPRecord> found = {SSDPRecord("Room", "127.0.0.1", mainScreen.Port(), "usn-1", "", "", ""),
                                     SSDPRecord("Room", "127.0.0.3", mainScreen.Port(), "usn-1", "", "", ""),
                                     SSDPRecord("Lobby", "127.0.0.4", mainScreen.Port(), "usn-4", "", "", "")};
    OnLibraryThread([&] { guest->OnSSDPRecordsChanged(0, &found); });
    const std::vector<std::string> both = {"Room (127.0.0.1)", "Room (127.0.0.3)", "Lobby"};
    ASSERT_TRUE(WaitForGui([&] { return Shown(list) == both; })) << ::testing::PrintToString(Shown(list));

    // The first of the two is picked: its address is joined and stored.
    QTest::mouseClick(Child<QPushButton>(list->items()[0], "shareButton"), Qt::LeftButton);
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kConnectPage);
    ASSERT_TRUE(WaitForGui([&] { return mainScreen.Accepted() == 1; }));
    EXPECT_EQ(ConfigSys::GetScreenGroupSecondIP(), "127.0.0.1");
    EXPECT_EQ(ConfigSys::GetScreenGroupSecondPort(), std::to_string(mainScreen.Port()));
    Bridge()->ClientDisConnect();
    Child<ScreenGroupConnectPage>(&widget, "connectPage")->ConnectionFail();
    ASSERT_TRUE(WaitForGui([&] { return CurrentPage(widget) == ScreenGroupWidget::kGuestPage; }));

    // One of them gone, the other shows its name alone again.
    found.erase(found.begin() + 1);
    OnLibraryThread([&] { guest->OnSSDPRecordsChanged(0, &found); });
    EXPECT_TRUE(WaitForGui([&] { return Shown(list) == std::vector<std::string>{"Room", "Lobby"}; }))
        << ::testing::PrintToString(Shown(list));
}

// Hosts of the network that come and go while a person's finger is on a
// listed host's button: the hosts found before it say goodbye and new ones
// come below it while the button is held down, then the finger is lifted
// where it was put. The rows hold still until then, so the click joins the
// host every time; a finger that slides off the button before it is lifted
// joins nothing, and the list then shows the change.
TEST_F(ScreenGroupPagesTest, AHostsRowHeldDownStaysUnderTheFingerWhileOtherHostsComeAndGo)
{
    Listener mainScreen;
    ASSERT_TRUE(mainScreen.Bound());
    ScreenGroupWidget widget;
    auto* guest = ShowGuestPage(widget);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    auto* list = Child<QtListWidget>(guest, "listWidget");
    int joins = 0;
    QObject::connect(guest, &ScreenGroupGuestPage::JoinMainScreenSgl, [&](std::string, ushort) { ++joins; });
    const SSDPRecord host("Room", "127.0.0.1", mainScreen.Port(), "usn-host", "", "", "");
    // Pressed and released through the window, as the platform reports a
    // finger: the release goes to the pressed button, which clicks when the
    // finger is still on it.
    QWindow* window = widget.windowHandle();
    auto pressHost = [&](QPoint* finger) {
        for (QtListWidgetItem* row : list->items()) {
            if (Child<QLabel>(row, "nameLabel")->text() != QStringLiteral("Room"))
                continue;
            auto* button = Child<QPushButton>(row, "shareButton");
            *finger = window->mapFromGlobal(button->mapToGlobal(button->rect().center()));
            QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, *finger);
            return button->isDown();
        }
        return false;
    };
    // Two hosts found before the host, in rows above its row; while the
    // button is down they leave and two others come below. The wait is
    // long enough for the page to show the change were the rows not held.
    auto holdDuringChange = [&](int attempt, std::vector<SSDPRecord>* after, QPoint* finger) {
        std::vector<SSDPRecord> none;
        OnLibraryThread([&] { guest->OnSSDPRecordsChanged(0, &none); });
        if (!WaitForGui([&] { return list->items().isEmpty(); }))
            return false;
        std::vector<SSDPRecord> found = Hosts(10 * attempt + 1, 10 * attempt + 3);
        found.push_back(host);
        OnLibraryThread([&] { guest->OnSSDPRecordsChanged(0, &found); });
        if (!WaitForGui([&] { return Shown(list) == Names(found); }) || !pressHost(finger))
            return false;
        *after = {host};
        const auto below = Hosts(10 * attempt + 5, 10 * attempt + 7);
        after->insert(after->end(), below.begin(), below.end());
        OnLibraryThread([&] { guest->OnSSDPRecordsChanged(0, after); });
        QTest::qWait(3 * static_cast<int>(ScreenGroupGuestPage::kApplyEveryMs.count()));
        return true;
    };

    std::vector<SSDPRecord> after;
    QPoint finger;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(holdDuringChange(attempt, &after, &finger));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, finger);
        ASSERT_TRUE(WaitForGui([&] { return joins == attempt + 1; })) << "the click did not join the host";
        ASSERT_EQ(CurrentPage(widget), ScreenGroupWidget::kConnectPage);
        Bridge()->ClientDisConnect();
        Child<ScreenGroupConnectPage>(&widget, "connectPage")->ConnectionFail();
        ASSERT_TRUE(WaitForGui([&] { return CurrentPage(widget) == ScreenGroupWidget::kGuestPage; }));
        ASSERT_TRUE(WaitForGui([&] { return Shown(list) == Names(after); }));
    }

    ASSERT_TRUE(holdDuringChange(3, &after, &finger));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    EXPECT_TRUE(WaitForGui([&] { return Shown(list) == Names(after); })) << "the rows stayed held";
    EXPECT_EQ(joins, 3);
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kGuestPage);
}

TEST_F(ScreenGroupPagesTest, TheConnectPageFollowsTheControllersReports)
{
    Listener mainScreen;
    ASSERT_TRUE(mainScreen.Bound());
    ScreenGroupWidget widget;
    auto* page = Child<ScreenGroupConnectPage>(&widget, "connectPage");
    auto* state = Child<QLabel>(page, "connectedLabel");
    auto* desc = Child<QLabel>(page, "descLabel2");
    Child<QPushButton>(&widget, "guestButton")->click();

    // Renaming this receiver shows at once beside the second-screen title.
    kswin::PostAndDeliver(QtCustomEvent::DeviceNameChanged, QStringLiteral("Lobby"));
    EXPECT_EQ(Child<QLabel>(page, "descLabel")->text(), QStringLiteral("Second screen:Lobby"));

    // A failure while another page shows changes no page.
    OnLibraryThread([&] { page->ConnectionFail(); });
    kswin::Drain();
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kGuestPage);

    // A host picked from the list: the connecting state, then the main
    // screen accepts with its name (shown plain, however it is marked up).
    emit Child<ScreenGroupGuestPage>(&widget, "guestPage")->JoinMainScreenSgl("127.0.0.1", mainScreen.Port());
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kConnectPage);
    EXPECT_EQ(state->text(), QStringLiteral("Connecting"));
    EXPECT_EQ(desc->text(), QStringLiteral("Waiting for the main screen to accept"));
    ASSERT_TRUE(WaitForGui([&] { return mainScreen.Accepted() == 1; }));
    OnLibraryThread([&] { page->ConnectionSuccess("Room <i>A</i>"); });
    ASSERT_TRUE(WaitForGui([&] { return page->IsConnected(); }));
    EXPECT_EQ(state->text(), QStringLiteral("Connected"));
    EXPECT_TRUE(desc->text().contains(QStringLiteral("Room &lt;i&gt;A&lt;/i&gt;"))) << desc->text().toStdString();
    EXPECT_EQ(StoredSetting("ScreenGroupSecondStatus"), "Connected");

    // A lost connection is made again to the address reported; the stored
    // status stays, so a restart meanwhile resumes the group.
    OnLibraryThread([&] { page->ConnectionReconnect("127.0.0.1", mainScreen.Port()); });
    ASSERT_TRUE(WaitForGui([&] { return !page->IsConnected(); }));
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kConnectPage);
    EXPECT_TRUE(WaitForGui([&] { return mainScreen.Accepted() == 2; }));
    EXPECT_EQ(StoredSetting("ScreenGroupSecondStatus"), "Connected");

    // A failure on the connect page brings the guest page back.
    OnLibraryThread([&] { page->ConnectionFail(); });
    ASSERT_TRUE(WaitForGui([&] { return CurrentPage(widget) == ScreenGroupWidget::kGuestPage; }));
    EXPECT_EQ(StoredSetting("ScreenGroupSecondStatus"), "disconnected");

    // The main screen ends the group.
    emit Child<ScreenGroupGuestPage>(&widget, "guestPage")->JoinMainScreenSgl("127.0.0.1", mainScreen.Port());
    OnLibraryThread([&] { page->ConnectionSuccess("Room A"); });
    ASSERT_TRUE(WaitForGui([&] { return page->IsConnected(); }));
    OnLibraryThread([&] { page->ConnectionExit(); });
    ASSERT_TRUE(WaitForGui([&] { return CurrentPage(widget) == ScreenGroupWidget::kGuestPage; }));
    EXPECT_EQ(StoredSetting("ScreenGroupSecondStatus"), "disconnected");
    EXPECT_EQ(StoredSetting("ScreenGroupStatus"), "IsSencondScreen");

    // The user leaves with one click on the exit label, without a question.
    widget.show();
    emit Child<ScreenGroupGuestPage>(&widget, "guestPage")->JoinMainScreenSgl("127.0.0.1", mainScreen.Port());
    OnLibraryThread([&] { page->ConnectionSuccess("Room A"); });
    ASSERT_TRUE(WaitForGui([&] { return page->IsConnected(); }));
    StoreSetting("ScreenGroupSecondStatus", "Connected");
    QTest::mouseClick(Child<QLabel>(page, "exitLabel"), Qt::LeftButton);
    EXPECT_EQ(CurrentPage(widget), ScreenGroupWidget::kGuestPage);
    EXPECT_EQ(StoredSetting("ScreenGroupSecondStatus"), "disconnected");
}
