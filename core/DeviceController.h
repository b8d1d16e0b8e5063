// The list of senders connected to the command channel and what each of them
// is doing, reported to one observer (the device list); and the device list's
// commands to a sender: disconnect, invite to project, stop a projection, a
// camera or a desktop sync, grant or withdraw touch control. A sender granted
// touch control is remembered in the remembered-device database and gets it
// again, unasked, when it next starts a desktop cast. The addresses of the
// senders granted touch control in this run are published to the remote
// mouse-control daemon (ks::platform::PublishTouchGrants), which injects
// nothing else; the list starts empty and loses a sender on withdrawal or
// disconnect.
//
// Threads:
// - ParseCmdMessage: the dispatcher's 4 workers, several at once and in any
//   order, also for consecutive messages of one sender;
// - ClientDisconnect: the command network thread (the command server runs
//   its disconnect call-backs after releasing its client list);
// - the commands and ChangeItem: the GUI thread.
// Locks: m_mutex (recursive, because an observer called on the GUI thread may
// come straight back with a command) guards the sender list, the remembered
// list, the database and the observer pointer, and is held across each list
// change together with its observer call, so the observer sees the changes in
// the order they were made. It is never held while a message is sent (a send
// waits for the command server's client list, which its network thread holds
// through each poll cycle), so the network thread, which may wait for m_mutex
// in ClientDisconnect, never waits for another sender's send as well.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "command/messages/MessageHeader.h"
#include "core/DeviceItem.h"
#include "core/DispatcherLink.h"
#include "core/DeviceManageObserver.h"
#include "core/SqliteClient.h"
#include "corelet_export.h"

class CORELET_EXPORT DeviceController {
public:
    // Registers for families 6, 7, 1 and 4 and for disconnects (the
    // registrations reach the instance only while it lives), then opens the
    // database and loads the remembered list.
    DeviceController();
    ~DeviceController();
    DeviceController(const DeviceController&) = delete;
    DeviceController& operator=(const DeviceController&) = delete;

    // Replaces the observer; null stops the reports. Not owned.
    void RegisterObserver(DeviceManageObserver* observer);
    // Reports the state to the observer; nothing else.
    void ChangeItem(std::string deviceUuid, DeviceItem::DeviceState state);

    // 1/102, then the sender leaves the list.
    void SendDisconnectCommand(std::string deviceUuid);
    // Senders of type 2 and 7 get 5/105 and keep their state; every other
    // sender gets 6/101 with bitrate 512 and is reported as invited.
    void SendInviteScreenCommand(std::string deviceUuid, int deviceType);
    // A close message of type 1 (6/103, 7/103, 4/103), then state Idle.
    void SendTerminateScreenCommand(std::string deviceUuid);
    void SendTerminateCameraCommand(std::string deviceUuid);
    void SendTerminateDesktopSyncCommand(std::string deviceUuid);
    // On: 3/101 with the remote mouse-control daemon's port, touchState 1, and
    // the sender is remembered. Off: resultType -100, port 0, touchState 2,
    // and the sender is forgotten (also in this run when the database fails
    // to forget it, so it is never granted touch again unasked).
    void SendTouchStatusCommand(std::string deviceUuid, bool on);

    void ParseCmdMessage(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                         std::shared_ptr<SDK_Message::MessageHeader> message);
    void ClientDisconnect(std::string clientUuid);

private:
    void HandleSession(const std::string& clientIp, const std::string& clientUuid, char cmdNum,
                       const std::shared_ptr<SDK_Message::MessageHeader>& message);
    void HandleDesktop(const std::string& clientUuid, char cmdNum);
    // Under m_mutex: observer AddItem, then the entry (one per uuid).
    void AddItem(std::string deviceUuid, std::string deviceName, int deviceType, bool remembered);
    // Under m_mutex: observer RemoveItem, then every entry of the uuid (the
    // command server reports a uuid gone only once its last connection closed).
    void RemoveItem(std::string deviceUuid);
    // Under m_mutex: reloads the remembered list; true when the uuid is in it.
    bool IsRemembered(const std::string& deviceUuid);
    // Under m_mutex: writes the addresses of m_touchGranted for the daemon.
    void PublishTouchGrants();

    std::recursive_mutex m_mutex;
    std::vector<std::unique_ptr<DeviceItem>> m_items;  // under m_mutex, in connection order
    DeviceManageObserver* m_observer = nullptr;        // under m_mutex
    SqliteClient m_sqlite;                             // under m_mutex
    std::vector<std::string> m_remembered;             // under m_mutex, as last read
    // Withdrawn in this run although the database failed to forget them;
    // cleared by a later grant. Under m_mutex.
    std::set<std::string> m_withdrawn;
    // Sender address by uuid, from its connect request; under m_mutex.
    std::map<std::string, std::string> m_addresses;
    // Uuids granted touch control in this run; under m_mutex.
    std::set<std::string> m_touchGranted;
    // Last, so it is destroyed first: no dispatcher call-back runs once the
    // members above start to go.
    DispatcherLink<DeviceController> m_dispatcherLink{this};
};
