/*
 * Moves the receiver between the four stacked pages and keeps the stored role, the joined and left
 * events and the group bridge in step with them. Pin code, discovered list, reconnect and resumed
 * role all lead through ShowConnecting, which numbers the request, to StartConnect. A pin code
 * takes a detour over a pool thread and returns in OnPinCodeParsed, which compares that number
 * before it connects. Failure or exit leads back to the guest page with the second-screen role
 * kept; cancelling as host, or closing the guest page, gives the role up.
 */
#include "app/discovery/ScreenGroupWidget.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <cstdlib>
#include <tuple>

#include "app/ScreenGroupServer.h"
#include "app/ServerHub.h"
#include "app/discovery/SSDPService.h"
#include "app/discovery/ScreenGroupConnectPage.h"
#include "app/discovery/ScreenGroupGuestPage.h"
#include "app/discovery/ScreenGroupHostPage.h"
#include "app/discovery/ScreenGroupMainPage.h"
#include "common/ConfigSys.h"
#include "pincode/PinCode.h"
#include "platform/log/Logger.h"
#include "platform/net/Socket.h"
#include "qtwidgets/QtCustomEvent.h"
#include "ui_ScreenGroupWidget.h"


namespace {

constexpr const char* kNotInGroup = "NotInGroup";
constexpr const char* kIsMainScreen = "IsMainScreen";
// SetStatus stores these texts and InitWidget compares them at the next start, so a changed
// spelling would no longer match a role stored earlier.
constexpr const char* kIsSecondScreen = "IsSencondScreen";

// The command ports a receiver may bind, indexed by the port index a pin
// code carries.
const std::array<unsigned short, 4>& CommandPorts()
{
    // Also read from the pool thread through PinCodeToAddress; a function-local static is
    // initialised once even when threads race for it. The order is part of the pin code format:
    // index 1 means 29736.
    static const std::array<unsigned short, 4> ports = {7385, 29736, 2067, 39458};
    return ports;
}

std::shared_ptr<ScreenGroupServer> Bridge() { return ServerHub::GetInstance()->GetScreenGroupServer(); }

void Post(QtCustomEvent::EventType type)
{
    // The event queue takes ownership and deletes the event after delivery, so it must come from
    // new.
    QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(type));
}

using ParseResult = std::tuple<bool, std::string, unsigned short>;

}  // namespace

ScreenGroupWidget::ScreenGroupWidget(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui_ScreenGroupWidget>())
{
    m_ui->setupUi(this);
    m_mainPage = m_ui->mainPage;
    m_guestPage = m_ui->guestPage;
    m_connectPage = m_ui->connectPage;
    // The host page fills the stack's page 1.
    auto* hostPage = new ScreenGroupHostPage(m_ui->hostPage);
    hostPage->setObjectName(QStringLiteral("screenGroupHostPage"));
    m_ui->hostPage->layout()->addWidget(hostPage);
    connect(hostPage, &ScreenGroupHostPage::CancelButtonClicked, this, &ScreenGroupWidget::OnCancelButtonClicked);
    m_hostPage = hostPage;

    // Connected before the stored role is resumed: a resumed connection may
    // fail (the main screen has gone) and report it on the controller's
    // thread before this constructor ends.
    connect(m_mainPage, &ScreenGroupMainPage::HostButtonClicked, this, &ScreenGroupWidget::OnHostButtonClicked);
    connect(m_mainPage, &ScreenGroupMainPage::GuestButtonClicked, this, &ScreenGroupWidget::OnGuestButtonClicked);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &ScreenGroupWidget::OnCloseButtonClicked);
    connect(m_guestPage, &ScreenGroupGuestPage::InputFinnished, this,
            &ScreenGroupWidget::OnGuestPageInputFinnished);
    connect(m_guestPage, &ScreenGroupGuestPage::JoinMainScreenSgl, this, &ScreenGroupWidget::OnJoinMainScreenSgl);
    connect(m_connectPage, &ScreenGroupConnectPage::ReconnectSgl, this, &ScreenGroupWidget::OnJoinMainScreenSgl);
    connect(m_connectPage, &ScreenGroupConnectPage::ConnectFail, this, &ScreenGroupWidget::OnConnectFail);
    connect(m_connectPage, &ScreenGroupConnectPage::ExitSgl, this, &ScreenGroupWidget::OnConnectPageExit);

    InitWidget();

    m_ui->titleLabel->setText(tr("string_screen_group_entrance"));
    m_ui->subtitleLabel->setText(tr("string_screen_group_title_hint"));
}

ScreenGroupWidget::~ScreenGroupWidget() = default;

// Resumes the stored role by running the same slots as the buttons. A second screen is resumed
// only when its last connection was stored as "Connected".
void ScreenGroupWidget::InitWidget()
{
    const std::string status = ConfigSys::GetScreenGroupStatus();
    if (status == kIsMainScreen) {
        OnHostButtonClicked();
    } else if (status == kIsSecondScreen && ConfigSys::GetScreenGroupSecondStatus() == "Connected") {
        // Has to come before ShowConnecting: it enables the guest page and brings it to the front,
        // which would otherwise cover the connect page.
        OnGuestButtonClicked();
        const std::string ip = ConfigSys::GetScreenGroupSecondIP();
        // Text without a leading number gives port 0.
        const auto port = static_cast<unsigned short>(std::atoi(ConfigSys::GetScreenGroupSecondPort().c_str()));
        ShowConnecting();
        StartConnect(ip, port, std::string());
    }
    // Otherwise the main page shows and the stored values stay as they are.
}

void ScreenGroupWidget::SetStatus(const char* status, bool joined)
{
    // Posted, not sent: the event is handled from the event loop later, when the new status below
    // is already stored.
    Post(joined ? QtCustomEvent::ScreenGroupJoined : QtCustomEvent::ScreenGroupLeft);
    ConfigSys::SetScreenGroupStatus(status);
}

void ScreenGroupWidget::OnHostButtonClicked()
{
    SSDPService::GetInstance()->StartScreenGroupResponse(true);
    m_guestPage->DisablePinInputs();
    m_ui->stackedWidget->setCurrentIndex(kHostPage);
    Bridge()->Start();
    SetStatus(kIsMainScreen, true);
}

void ScreenGroupWidget::OnGuestButtonClicked()
{
    m_guestPage->setEnabled(true);
    m_ui->stackedWidget->setCurrentIndex(kGuestPage);
    SetStatus(kIsSecondScreen, true);
}

void ScreenGroupWidget::OnCancelButtonClicked()
{
    m_guestPage->DisablePinInputs();
    m_ui->stackedWidget->setCurrentIndex(kMainPage);
    Bridge()->StopScreenGroupServer();
    SetStatus(kNotInGroup, false);
}

void ScreenGroupWidget::OnCloseButtonClicked()
{
    // On the other pages closing only emits Close, so the role and the shown page stay as they
    // are. On the guest page it means leaving the role and returning to the main page.
    if (m_ui->stackedWidget->currentIndex() != kGuestPage) {
        emit Close();
        return;
    }
    m_guestPage->DisablePinInputs();
    m_ui->stackedWidget->setCurrentIndex(kMainPage);
    SetStatus(kNotInGroup, false);
}

void ScreenGroupWidget::OnOneClickButtonClicked() {}

void ScreenGroupWidget::ShowConnecting()
{
    // Makes every lookup still running out of date, since each one carries the number it was
    // started with.
    ++m_attempt;
    m_guestPage->setEnabled(false);
    m_guestPage->DisablePinInputs();
    m_ui->stackedWidget->setCurrentIndex(kConnectPage);
    m_connectPage->SetConnectState(false, std::string());
}

void ScreenGroupWidget::StartConnect(const std::string& ip, unsigned short port, const std::string& pinCode)
{
    // A refused start is only logged here; leaving the connect page is up to OnConnectFail and
    // OnConnectPageExit.
    if (!Bridge()->StartConnectToMainScreen(ip, port, pinCode))
        KSLOG(3) << "Connect Failed! ip==" << ip << "port==" << port;
}

void ScreenGroupWidget::OnGuestPageInputFinnished(std::string pincode)
{
    ShowConnecting();
    // The lookup may wait for the pin code web service: it runs off the GUI
    // thread, and its answer comes back to this page's thread.
    const int attempt = m_attempt;
    // Being a child of the page, the watcher goes with it, and a lookup that ends later calls
    // nothing.
    auto* watcher = new QFutureWatcher<ParseResult>(this);
    // Connected before setFuture, so that a lookup that ends at once is not missed. The watcher is
    // emitting while the lambda runs, hence deleteLater instead of delete.
    connect(watcher, &QFutureWatcher<ParseResult>::finished, this, [this, watcher, attempt, pincode] {
        const ParseResult result = watcher->result();
        watcher->deleteLater();
        OnPinCodeParsed(attempt, std::get<0>(result), std::get<1>(result), std::get<2>(result), pincode);
    });
    // Captures only a copy of the pin code and never the page, because the pool thread may still
    // be running after the page is gone.
    watcher->setFuture(QtConcurrent::run([pincode] {
        std::string ip;
        unsigned short port = 0;
        const bool parsed = PinCodeToAddress(pincode, &ip, &port);
        return ParseResult(parsed, ip, port);
    }));
}

// Both tests are needed. If request 1 is left and request 2 started, the connect page shows again
// and only the number tells that answer 1 is stale; OnConnectFail leaves the page without changing
// the number, which only the index shows.
void ScreenGroupWidget::OnPinCodeParsed(int attempt, bool parsed, const std::string& ip, unsigned short port,
                                        const std::string& pinCode)
{
    // The user left the connect page, or asked for another main screen,
    // while the code was looked up.
    if (attempt != m_attempt || m_ui->stackedWidget->currentIndex() != kConnectPage)
        return;
    if (!parsed) {
        // Nothing to connect to: back to the guest page, as after a failed
        // connection.
        KSLOG(3) << "Pin code does not decode";
        // Anything other than "Connected" keeps InitWidget from resuming this connection at the
        // next start.
        ConfigSys::SetScreenGroupSecondStatus("disconnected");
        OnConnectFail();
        return;
    }
    StartConnect(ip, port, pinCode);
}

// Serves both a choice from the discovered list and the connect page's reconnect; neither has a
// pin code, so an empty one is passed.
void ScreenGroupWidget::OnJoinMainScreenSgl(std::string ip, ushort port)
{
    ShowConnecting();
    StartConnect(ip, port, std::string());
}

void ScreenGroupWidget::OnConnectFail()
{
    // A failure reported after the user has left the connect page must not pull the guest page to
    // the front.
    if (m_ui->stackedWidget->currentIndex() != kConnectPage)
        return;
    m_guestPage->setEnabled(true);
    m_ui->stackedWidget->setCurrentIndex(kGuestPage);
}

void ScreenGroupWidget::OnConnectPageExit()
{
    // The user may leave while a pin code is still being looked up; the new number stops that
    // answer from connecting after the exit.
    ++m_attempt;
    Bridge()->ClientDisConnect();
    m_guestPage->setEnabled(true);
    m_ui->stackedWidget->setCurrentIndex(kGuestPage);
}

// Runs on a pool thread, so it must not touch widgets or the page's members. Both outputs are
// written only after the last check, which is what leaves them untouched on failure.
bool ScreenGroupWidget::PinCodeToAddress(const std::string& pinCode, std::string* ip, unsigned short* port)
{
    in_addr address{};
    int portIndex = 0;
    if (!ParsePinCode(pinCode.c_str(), &address, &portIndex, nullptr))
        return false;
    if (address.s_addr == 0 || portIndex < 0 || portIndex >= static_cast<int>(CommandPorts().size()))
        return false;
    const std::string text = ksnet::AddressText(address.s_addr);
    if (text.empty())
        return false;
    *ip = text;
    *port = CommandPorts()[static_cast<std::size_t>(portIndex)];
    return true;
}
