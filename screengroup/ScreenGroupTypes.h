// The types that cross between the screen group and the main program: the
// call-back kinds with their payloads, the controller's status and the three
// observer interfaces.
//
// Payloads: every payload handed to a ScreenGroupMessageCallback is made with
// new for that one call; the receiver of the call owns it from the moment the
// call starts and deletes it exactly once. The library never touches it again.
//
// Observers are not owned and have no virtual destructor: the library never
// deletes one. They are called on the library's threads (connector, command
// client, Cmdhub's workers and network thread, the GUI thread for a viewer's
// buttons); an implementation moves the effect to its own thread.
#pragma once

#include <functional>
#include <string>

#include "projection/ScreenStatusData.h"

namespace ScreenGroupCallback {
enum MessageType {
    // A stream to be shown here started. Payload: ScreenStatusData {uuid of
    // the stream's sender, true}.
    StreamStarted = 0,
    // A viewer asks for full screen (status true) or to leave it (false).
    // Payload: ScreenStatusData {uuid of the viewer's sender, full}.
    FullScreenRequested = 1,
    // The stream shown for a uuid ended or its sender left. Payload:
    // std::string holding the uuid.
    StreamEnded = 2,
};
}  // namespace ScreenGroupCallback

using ScreenGroupMessageCallback = std::function<void(ScreenGroupCallback::MessageType kind, void* payload)>;

// The controller's mode as the pages see it.
enum ControllerStatus {
    ControllerBroadcasting = 0,        // this screen is broadcast to the members
    ControllerInvitingShareToMe = 1,   // a member is invited to share to this screen
    ControllerInvitingShareToGroup = 2,  // a member is invited to share to the group
    ControllerIdle = 3,
};

// The connect page of a member.
class ScreenGroupCmdTcpClientObserver {
public:
    // The host accepted; its receiver name from the connect response.
    virtual void ConnectionSuccess(std::string receiverName) = 0;
    // The host refused, or the connection could not be built.
    virtual void ConnectionFail() = 0;
    // The host ended the group.
    virtual void ConnectionExit() = 0;
    // The connection to the host was lost; the page may connect again.
    virtual void ConnectionReconnect(std::string ip, int port) = 0;

protected:
    ~ScreenGroupCmdTcpClientObserver() = default;
};

// The host page.
class ScreenGroupServerObserver {
public:
    // A member announced itself (also again when already known); the third
    // argument is always false.
    virtual void OnClientAdded(std::string uuid, std::string deviceName, bool flag) = 0;
    virtual void OnClientRemoved(std::string uuid) = 0;
    // A member refused an invitation, or its share could not be built;
    // isInviteToMe tells which kind of invitation it was.
    virtual void OnClientRejectProjection(std::string uuid, bool isInviteToMe) = 0;

protected:
    ~ScreenGroupServerObserver() = default;
};

// A viewer widget's buttons, called on the GUI thread, and its decoder.
class ScreenGroupUIObserver {
public:
    virtual void FullButtonClicked(bool full, std::string uuid) = 0;
    virtual void KeyBoardButtonClicked(std::string uuid) = 0;
    virtual void CloseButtonClicked(std::string uuid) = 0;
    // The viewer of uuid's stream has no key frame to decode from, or lost
    // pictures to a decoding error: ask that source for one (4/4). At most
    // every 500 ms, on the video client's worker or the viewer's sink
    // threads; returns at once.
    virtual void KeyFrameWanted(std::string uuid) = 0;

protected:
    ~ScreenGroupUIObserver() = default;
};
