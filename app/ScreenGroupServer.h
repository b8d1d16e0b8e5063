// The bridge to the screen group: the program's one owner of the group
// controller, which every screen-group page reaches only through here (the
// hub hands out shared copies; nobody keeps one longer than a call). The
// other direction runs through OnScreenGroupMessage: the controller's
// reports of streams to show, full-screen requests of its viewers and ended
// shares become signals of the play window, which lays the group views out
// beside the senders' windows.
//
// Threads: Start, SetPlayWindow and the forwarders on the GUI thread; the
// bridge has no lock of its own and leaves locking to the controller.
// OnScreenGroupMessage runs on whatever thread reports (the controller's
// connector, command and video threads, Cmdhub's workers and network thread,
// or the GUI thread for a viewer's buttons); it reads only the play window
// pointer, which is written once on the GUI thread before the command
// network thread starts.
#pragma once

#include <memory>
#include <string>

#include "screengroup/ScreenGroupTypes.h"

class PlayWindow;
class ScreenGroupController;

// Destroys the controller the bridge owns (its header stays out of the
// bridge's users).
struct ScreenGroupControllerDeleter {
    void operator()(ScreenGroupController* controller) const;
};

class ScreenGroupServer {
public:
    ScreenGroupServer();
    ~ScreenGroupServer();
    ScreenGroupServer(const ScreenGroupServer&) = delete;
    ScreenGroupServer& operator=(const ScreenGroupServer&) = delete;

    // Creates the controller and registers the call-back, once. Members are
    // not accepted until Start: the hub makes the controller at start-up,
    // whatever role the person chose.
    void Create();
    // The host role, chosen on the pages or resumed by them: creates the
    // controller if need be and lets it accept members until
    // StopScreenGroupServer.
    void Start();
    // Keeps a window that is not null and introduces itself to it.
    void SetPlayWindow(PlayWindow* playWindow);

    // Forwarders to the controller's operations of the same names. Without a
    // controller they call nothing and answer false, null, 0 or idle.
    bool StartConnectToMainScreen(std::string ip, unsigned short port, std::string pinCode);
    bool ClientDisConnect();
    void StopScreenGroupServer();
    bool StartBroadCast();
    bool StopBroadCast();
    void SendDisconnectCmd(std::string uuid);
    ControllerStatus GetControllerStatu();
    int GetConnectingNums();
    int GetInvitingShareToMeNums();
    void InviteClientShareToMe(std::string uuid);
    void InviteClientShareToGroup(std::string uuid);
    void StopClientShareToMe(std::string uuid);
    void StopClientShareToGroup(std::string uuid);
    void RegisterObserver(ScreenGroupCmdTcpClientObserver* observer);
    void RegisterServerObserver(ScreenGroupServerObserver* observer);
    void CreateView(std::string uuid, bool create, void* parent);
    void* GetView(std::string uuid);

    // The controller's call-back. Owns the payload from the first
    // instruction on and frees it exactly once, whatever the kind and
    // whether or not a play window is set: kinds 0 and 1 carry a
    // ScreenStatusData, kind 2 a std::string uuid; other kinds are ignored
    // (their payload is of no known type, so it is left alone). The signals
    // carry copies, queued to the GUI thread when the report comes from
    // another thread.
    void OnScreenGroupMessage(ScreenGroupCallback::MessageType kind, void* payload);

private:
    void ResetController(ScreenGroupController* controller);

    std::shared_ptr<ScreenGroupController> m_controller;  // empty until Start
    PlayWindow* m_playWindow = nullptr;  // not owned; set once on the GUI thread
};
