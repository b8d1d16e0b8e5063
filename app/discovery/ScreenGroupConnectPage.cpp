/*
 * Turns the group controller's reports on a member connection into the page's spinner, texts and
 * stored second status. A single relay registers with the controller and hands each report to the
 * pages that have joined it. Failure and exit store the status and emit a signal straight away,
 * while success first goes through the page's own queued signal, so that OnConnectSuccess changes
 * the widgets on the GUI thread. Failure, exit and reconnect leave the display as it is, because
 * only SetConnectState switches it between connecting and connected. An event filter handles the
 * leave label and changes of the receiver's own name.
 */
#include "app/discovery/ScreenGroupConnectPage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaType>

#include <mutex>

#include "app/PeerText.h"
#include "app/ScreenGroupServer.h"
#include "app/ServerHub.h"
#include "app/discovery/DropShadow.h"
#include "app/discovery/PageRelay.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "platform/log/Logger.h"
#include "qtwidgets/QtCustomEvent.h"
#include "qtwidgets/QtLoadingLabel.h"
#include "ui_ScreenGroupConnectPage.h"

namespace {

// The two stored values differ in the case of their first letter, so a comparison must use these
// exact spellings.
constexpr const char* kConnected = "Connected";
constexpr const char* kDisconnected = "disconnected";

// Registered once with the group controller, which hands the observer on to
// every member connection it makes; never destroyed.
class ConnectPageRelay : public ScreenGroupCmdTcpClientObserver, public PageRelay<ScreenGroupConnectPage> {
public:
    static ConnectPageRelay& Get()
    {
        static ConnectPageRelay* relay = new ConnectPageRelay;
        return *relay;
    }

    // The page is added before the registration, so a report that arrives while the controller is
    // registering the relay already finds it. Later pages are only added; the controller keeps its
    // one observer.
    void Join(ScreenGroupConnectPage* page)
    {
        Add(page);
        std::call_once(m_registered, [this] { ServerHub::GetInstance()->GetScreenGroupServer()->RegisterObserver(this); });
    }

    void ConnectionSuccess(std::string name) override
    {
        ForEach([&](ScreenGroupConnectPage* page) { page->ConnectionSuccess(name); });
    }
    void ConnectionFail() override
    {
        ForEach([](ScreenGroupConnectPage* page) { page->ConnectionFail(); });
    }
    void ConnectionExit() override
    {
        ForEach([](ScreenGroupConnectPage* page) { page->ConnectionExit(); });
    }
    void ConnectionReconnect(std::string ip, int port) override
    {
        ForEach([&](ScreenGroupConnectPage* page) { page->ConnectionReconnect(ip, port); });
    }

private:
    std::once_flag m_registered;
};

}  // namespace

ScreenGroupConnectPage::ScreenGroupConnectPage(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui_ScreenGroupConnectPage>())
{
    m_ui->setupUi(this);
    Init();
    UpdateTexts(false, std::string());
}

ScreenGroupConnectPage::~ScreenGroupConnectPage()
{
    QCoreApplication::instance()->removeEventFilter(this);
    ConnectPageRelay::Get().Remove(this);
}

void ScreenGroupConnectPage::Init()
{
    ApplyCardShadow(m_ui->successFrame);
    // The signals carry std::string across threads.
    qRegisterMetaType<std::string>("std::string");
    // A queued connection looks up an argument's type by the name written in the signal, so this
    // spelling has to match the port of ReconnectSgl.
    qRegisterMetaType<ushort>("ushort");
    ConnectPageRelay::Get().Join(this);
    m_ui->exitLabel->installEventFilter(this);
    connect(this, &ScreenGroupConnectPage::ConnectSuccessSgl, this, &ScreenGroupConnectPage::OnConnectSuccess,
            Qt::QueuedConnection);
    QCoreApplication::instance()->installEventFilter(this);
}

void ScreenGroupConnectPage::ConnectionSuccess(std::string receiverName) { emit ConnectSuccessSgl(receiverName); }

void ScreenGroupConnectPage::ConnectionFail()
{
    KSLOG(3) << "Connect Fail";
    // Stored before the signal goes out, so that a slot run directly by it already finds the new
    // status.
    ConfigSys::SetScreenGroupSecondStatus(kDisconnected);
    emit ConnectFail();
}

void ScreenGroupConnectPage::ConnectionExit()
{
    ConfigSys::SetScreenGroupSecondStatus(kDisconnected);
    emit ExitSgl();
}

void ScreenGroupConnectPage::ConnectionReconnect(std::string ip, int port)
{
    // The stored second status stays "Connected": a restart while the
    // connection is rebuilt resumes the group.
    if (port <= 0 || port > 65535) {
        KSLOG(3) << "Reconnect without a port: " << port;
        return;
    }
    // The range check makes this cast exact: without it, port 70000 would turn into 4464.
    emit ReconnectSgl(ip, static_cast<ushort>(port));
}

void ScreenGroupConnectPage::OnConnectSuccess(std::string deviceName)
{
    ConfigSys::SetScreenGroupSecondStatus(kConnected);
    SetConnectState(true, deviceName);
}

void ScreenGroupConnectPage::SetConnectState(bool isConnected, std::string name)
{
    connected = isConnected;
    auto* spinner = m_ui->spanLabel;
    if (isConnected) {
        spinner->SetLoadSuccess(QStringLiteral(":/Resources/Images/ic_in-group-Connected.png"));
    } else {
        spinner->SetLoading(QStringLiteral(":/Resources/Images/ic_loading.png"));
        spinner->SetRotateParam(10, 30);
        // Hidden and shown again, the spinner starts turning anew.
        spinner->hide();
        spinner->show();
    }
    UpdateTexts(isConnected, name);
}

// The flag picks the sentences and the name picks the ending, independently of each other: a
// connected page with an empty name takes the shortening branch too.
void ScreenGroupConnectPage::UpdateTexts(bool isConnected, const std::string& name)
{
    m_ui->connectedLabel->setText(isConnected ? tr("connect_connected") : tr("connect_connecting"));
    QString text =
        isConnected ? tr("string_screen_group_join_successed") : tr("string_screen_group_join_waiting");
    // The placeholder goes before the name is appended, so a name that itself contains "%s" keeps
    // it. The name ends up last, wherever the placeholder stood.
    text.remove(QStringLiteral("%s"));
    if (!name.empty()) {
        // The main screen's name is its own choice: cut, and escaped inside
        // the rich text.
        text += QStringLiteral("<span style='color:#212224'><b>") + PeerText(name).toHtmlEscaped() +
                QStringLiteral("</b></span>");
    } else {
        // Drops the character that would have separated the text from the name: "Waiting for %s"
        // has become "Waiting for " and now ends in "for". The waiting translation therefore has
        // to end in one such character once its placeholder is gone.
        text.chop(1);
    }
    m_ui->descLabel2->setText(text);
    m_ui->exitLabel->setText(tr("string_screen_group_exit_group"));
    SetOwnName(QString::fromStdString(AppState::GetInstance()->GetClientName()));
}

void ScreenGroupConnectPage::SetOwnName(const QString& name)
{
    m_ui->descLabel->setText(tr("string_screen_group_join_title") + QStringLiteral(":") + name);
}

bool ScreenGroupConnectPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->exitLabel && event->type() == QEvent::MouseButtonPress) {
        // Leaving needs no confirmation.
        ConfigSys::SetScreenGroupSecondStatus(kDisconnected);
        emit ExitSgl();
    } else if (watched == QCoreApplication::instance() &&
               static_cast<int>(event->type()) == QtCustomEvent::DeviceNameChanged) {
        // The event number alone does not prove the class; an event of another class with the same
        // number gives null here and leaves the name unchanged.
        if (const auto* custom = dynamic_cast<const QtCustomEvent*>(event))
            SetOwnName(custom->GetData());
    }
    // The base class returns false, so the watched object still receives the event.
    return QWidget::eventFilter(watched, event);
}
