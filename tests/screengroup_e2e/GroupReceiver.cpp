// groupcast_receiver: a receiver of this build for the screen-group tests
// and benchmark, as the program builds itself (the hub with its
// controllers, the command port, the play window full screen on $DISPLAY,
// the screen-group bridge and its controller), without the pages: line
// commands on stdin stand in for them and every answer and event is a line
// on stdout. Folders come from the environment (one set per receiver).
//
// With the argument "pages" it builds the main window with its real
// screen-group pages instead (as the program does; the privacy policy and
// the user experience plan answered and discovery allowed before) and shows
// it; the test then plays the user's mouse and keyboard on the display, and
// the commands below only say where things are and what they show. A path names a
// widget by object names, each looked for among the descendants of the one
// before ("screenCopyPageWidget/guestPage/number1"), the first among the
// windows; "@N" takes row N of the list named before it.
//   where <path>           "where <shown 0|1> <x> <y> <enabled 0|1>", the
//                          widget's centre on the screen
//   text <path>            "text <the label's, button's or box's text>"
//   page                   "page <main window shown 0|1> <its page's name>
//                          <screen-group page index>"
//   rows <path>            "rows <count>[ <name>:<state>]..." of a list
//   setting <name>         "setting <value or ->" of a screen-group setting
//   name                   "name <this receiver's display name>"
//
// Commands (answered by a line that begins with the command's word):
//   ready                  "ready <command port> <persistent uuid> <session uuid>"
//   rename <name>          this receiver's display name (as its person sets
//                          it; the receivers of one machine share the one it
//                          makes up): "rename ok"
//   host                   lets members join: "host ok"
//   join <ip> <port> <pin> joins that host: "join true|false"
//   leave                  "leave true|false"
//   broadcast, stopbroadcast   "broadcast true|false", "stopbroadcast ..."
//   status                 "status <controller status> <members> <inviting>"
//   invite-me <uuid>, invite-group <uuid>, stop-me <uuid>, stop-group <uuid>
//   views                  "views <count>[ <id>:<g|s>]..." of the play window
//   quit
// Events: "connected <name>", "connect-failed", "exited",
// "reconnect <ip> <port>", "member-added <uuid> <name>",
// "member-removed <uuid>", "member-rejected <uuid> <0|1>".
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QStackedWidget>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/KSMainWindow.h"
#include "app/PlayWindow.h"
#include "app/ScreenGroupServer.h"
#include "app/ServerHub.h"
#include "app/discovery/ScreenGroupItem.h"
#include "app/discovery/ScreenGroupWidget.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "core/LanguageController.h"
#include "platform/log/Logger.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtListWidget.h"
#include "tests/screengroup_e2e/AnswerChannel.h"
#include "videosink/VidsinkApi.h"

namespace {

using sge::Say;
using sge::Words;

// Peer text on one line.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == ' ')
            c = '_';
    return text.empty() ? "-" : text;
}

class Pages : public ScreenGroupCmdTcpClientObserver, public ScreenGroupServerObserver {
public:
    void ConnectionSuccess(std::string receiverName) override { Say("connected " + OneLine(receiverName)); }
    void ConnectionFail() override { Say("connect-failed"); }
    void ConnectionExit() override { Say("exited"); }
    void ConnectionReconnect(std::string ip, int port) override
    {
        Say("reconnect " + OneLine(ip) + " " + std::to_string(port));
    }
    void OnClientAdded(std::string uuid, std::string deviceName, bool) override
    {
        Say("member-added " + OneLine(uuid) + " " + OneLine(deviceName));
    }
    void OnClientRemoved(std::string uuid) override { Say("member-removed " + OneLine(uuid)); }
    void OnClientRejectProjection(std::string uuid, bool isInviteToMe) override
    {
        Say("member-rejected " + OneLine(uuid) + (isInviteToMe ? " 1" : " 0"));
    }
};

const char* Bool(bool b) { return b ? "true" : "false"; }

// The widget a path names, or null.
QWidget* Find(const std::string& path)
{
    QWidget* found = nullptr;
    for (const QString& part : QString::fromStdString(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QWidget* next = nullptr;
        if (part.startsWith(QLatin1Char('@'))) {
            if (auto* list = qobject_cast<QtListWidget*>(found))
                next = list->items().value(part.mid(1).toInt());
        } else if (!found) {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (!next)
                    next = window->objectName() == part ? window : window->findChild<QWidget*>(part);
        } else {
            next = found->findChild<QWidget*>(part);
        }
        if (!next)
            return nullptr;
        found = next;
    }
    return found;
}

std::string TextOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text().toStdString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text().toStdString();
    if (const auto* box = qobject_cast<const QLineEdit*>(widget))
        return box->text().toStdString();
    return std::string();
}

// The answers about the main window's pages.
bool HandlePages(const std::vector<std::string>& w)
{
    const std::string& cmd = w[0];
    if (cmd == "where" && w.size() == 2) {
        const QWidget* widget = Find(w[1]);
        if (!widget) {
            Say("where 0 0 0 0");
            return true;
        }
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        Say("where " + std::string(widget->isVisible() ? "1 " : "0 ") + std::to_string(centre.x()) + " " +
            std::to_string(centre.y()) + (widget->isEnabled() ? " 1" : " 0"));
    } else if (cmd == "text" && w.size() == 2) {
        const QWidget* widget = Find(w[1]);
        Say("text " + (widget ? OneLine(TextOf(widget)) : std::string("-")));
    } else if (cmd == "page") {
        const QWidget* window = Find("KSMainWindow");
        const auto* pages = window ? window->findChild<QStackedWidget*>(QStringLiteral("stackedWidget")) : nullptr;
        const auto* group = window ? window->findChild<ScreenGroupWidget*>() : nullptr;
        const auto* groupPages = group ? group->findChild<QStackedWidget*>(QStringLiteral("stackedWidget")) : nullptr;
        if (!pages || !pages->currentWidget() || !groupPages) {
            Say("page 0 - -1");
            return true;
        }
        Say("page " + std::string(window->isVisible() ? "1 " : "0 ") +
            OneLine(pages->currentWidget()->objectName().toStdString()) + " " +
            std::to_string(groupPages->currentIndex()));
    } else if (cmd == "rows" && w.size() == 2) {
        const auto* list = qobject_cast<const QtListWidget*>(Find(w[1]));
        const auto rows = list ? list->items() : QList<QtListWidgetItem*>();
        std::string text = "rows " + std::to_string(rows.size());
        for (const QtListWidgetItem* item : rows)
            if (const auto* row = qobject_cast<const ScreenGroupItem*>(item))
                text += " " + OneLine(row->GetName().toStdString()) + ":" + std::to_string(row->GetItemState());
        Say(text);
    } else if (cmd == "name") {
        Say("name " + OneLine(AppState::GetInstance()->GetClientName()));
    } else if (cmd == "setting" && w.size() == 2) {
        std::string value = "-";
        if (w[1] == "ScreenGroupStatus")
            value = ConfigSys::GetScreenGroupStatus();
        else if (w[1] == "ScreenGroupSecondStatus")
            value = ConfigSys::GetScreenGroupSecondStatus();
        else if (w[1] == "strScreenGroupSecondIP")
            value = ConfigSys::GetScreenGroupSecondIP();
        Say("setting " + OneLine(value));
    } else {
        return false;
    }
    return true;
}

void Handle(const std::string& line, PlayWindow* playWindow)
{
    const std::vector<std::string> w = Words(line);
    if (w.empty() || HandlePages(w))
        return;
    auto group = ServerHub::GetInstance()->GetScreenGroupServer();
    const std::string& cmd = w[0];
    if (cmd == "quit") {
        QApplication::quit();
    } else if (cmd == "ready") {
        Say("ready " + std::to_string(AppState::GetInstance()->GetCmdServerPort()) + " " + ConfigSys::GetUUID() +
            " " + AppState::GetInstance()->GetUuid());
    } else if (cmd == "rename" && w.size() == 2) {
        AppState::GetInstance()->SetClientName(w[1]);
        Say("rename ok");
    } else if (cmd == "host") {
        group->Start();
        Say("host ok");
    } else if (cmd == "join" && w.size() == 4) {
        Say(std::string("join ") +
            Bool(group->StartConnectToMainScreen(w[1], static_cast<unsigned short>(std::stoi(w[2])), w[3])));
    } else if (cmd == "leave") {
        Say(std::string("leave ") + Bool(group->ClientDisConnect()));
    } else if (cmd == "broadcast") {
        Say(std::string("broadcast ") + Bool(group->StartBroadCast()));
    } else if (cmd == "stopbroadcast") {
        Say(std::string("stopbroadcast ") + Bool(group->StopBroadCast()));
    } else if (cmd == "status") {
        Say("status " + std::to_string(static_cast<int>(group->GetControllerStatu())) + " " +
            std::to_string(group->GetConnectingNums()) + " " + std::to_string(group->GetInvitingShareToMeNums()));
    } else if (cmd == "invite-me" && w.size() == 2) {
        group->InviteClientShareToMe(w[1]);
        Say("invite-me ok");
    } else if (cmd == "invite-group" && w.size() == 2) {
        group->InviteClientShareToGroup(w[1]);
        Say("invite-group ok");
    } else if (cmd == "stop-me" && w.size() == 2) {
        group->StopClientShareToMe(w[1]);
        Say("stop-me ok");
    } else if (cmd == "stop-group" && w.size() == 2) {
        group->StopClientShareToGroup(w[1]);
        Say("stop-group ok");
    } else if (cmd == "views") {
        std::string text = "views " + std::to_string(playWindow->Entries().size());
        for (const auto& e : playWindow->Entries())
            text += " " + OneLine(e.id) + (e.group ? ":g" : ":s");
        Say(text);
    } else {
        Say("error unknown command: " + line);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    sge::OpenAnswers();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const char* folder = std::getenv("PROGRAMDATA");
    kslog::InitLogger("groupcast_receiver", std::string(folder ? folder : "/tmp") + "/log", 10, 10);
    ConfigSys::ReadConfig();
    ConfigSys::ReadRemoteControlConfig();

    const bool withPages = argc > 1 && std::string(argv[1]) == "pages";
    auto* playWindow = new PlayWindow;  // never deleted, as in the program
    VidsinkApi::KeepRendererAhead(static_cast<uint32_t>(playWindow->winId()));  // as in the program
    if (withPages) {
        // A user who answered the privacy policy and the plan and let the
        // receiver be discovered, before.
        ConfigSys::SetServiceDiscovery(true);
        ConfigSys::SetPrivacyPolicyVersion();
        ConfigSys::SetUserExperiencePlanVersion();
        ConfigSys::SetIsAgreeUserExperiencePlan(true);
        LanguageController::GetInstance()->InitLanguage();
        QFile sheet(QStringLiteral(":/Resources/qss/KavroShareServer.qss"));
        if (sheet.open(QIODevice::ReadOnly)) {
            QString text = QString::fromUtf8(sheet.readAll());
            DPIAwareStyleSheet::UpdateStyleSheetSizeMeasureByPx(text);
            app.setStyleSheet(text);
        }
        // The pages register themselves with the bridge.
        auto* mainWindow = new KSMainWindow;  // never deleted, as in the program
        ServerHub::GetInstance()->SetPlayWindow(playWindow);
        mainWindow->show();
    } else {
        ServerHub::GetInstance()->SetPlayWindow(playWindow);
        static Pages pages;
        auto group = ServerHub::GetInstance()->GetScreenGroupServer();
        group->RegisterObserver(&pages);
        group->RegisterServerObserver(&pages);
    }
    ServerHub::GetInstance()->StartTcpServer();

    std::thread reader([&app, playWindow] {
        for (std::string line; std::getline(std::cin, line);)
            QMetaObject::invokeMethod(&app, [line, playWindow] { Handle(line, playWindow); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(&app, [] { QApplication::quit(); }, Qt::QueuedConnection);
    });
    reader.detach();
    const int result = app.exec();
    kslog::FlushLogger();
    // The hub and its threads live until the process ends, as in the program.
    std::fflush(stdout);
    _exit(result);
}
