// groupcast_receiver: a receiver of this build for the screen-group tests
// and benchmark, as the program builds itself (the hub with its
// controllers, the command port, the play window full screen on $DISPLAY,
// the screen-group bridge and its controller), without the pages: line
// commands on stdin stand in for them and every answer and event is a line
// on stdout. Folders come from the environment (one set per receiver).
//
// Commands (answered by a line that begins with the command's word):
//   ready                  "ready <command port> <persistent uuid> <session uuid>"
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
#include <QApplication>
#include <QMetaObject>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/PlayWindow.h"
#include "app/ScreenGroupServer.h"
#include "app/ServerHub.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "platform/log/Logger.h"
#include "tests/screengroup_e2e/AnswerChannel.h"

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

void Handle(const std::string& line, PlayWindow* playWindow)
{
    const std::vector<std::string> w = Words(line);
    if (w.empty())
        return;
    auto group = ServerHub::GetInstance()->GetScreenGroupServer();
    const std::string& cmd = w[0];
    if (cmd == "quit") {
        QApplication::quit();
    } else if (cmd == "ready") {
        Say("ready " + std::to_string(AppState::GetInstance()->GetCmdServerPort()) + " " + ConfigSys::GetUUID() +
            " " + AppState::GetInstance()->GetUuid());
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

    auto* playWindow = new PlayWindow;  // never deleted, as in the program
    ServerHub::GetInstance()->SetPlayWindow(playWindow);
    static Pages pages;
    auto group = ServerHub::GetInstance()->GetScreenGroupServer();
    group->RegisterObserver(&pages);
    group->RegisterServerObserver(&pages);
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
