// The projection display's entry from the command channel: registered with
// the dispatcher for the Session, RemoteControl, AVStream and Camera families
// and for disconnects, it keeps one ScreenItem per sender that asked to start
// a projection and routes that sender's later commands to it.
//
// Threads: ParseCmdMessage on dispatcher workers (calls of one sender may run
// at once, in any order); ClientDisconnect on the command network thread,
// after it has released its client-list lock (its sockets wait meanwhile, so
// it must not block); CreateView, GetView, NotifyScreenCount, construction
// and destruction on the GUI thread.
// The count reports (a line and an answer to each sender) follow every
// change of the play window, which any sender's start and quit requests
// make: they are paced as one peer's lines (m_countReportLog), so a sender
// that repeats its start request neither floods the log with them nor
// spends the other senders' budgets.
// `m_mutex` guards both maps and the router call-back; it is held only while
// they are read or changed, never while an item is called or the call-back
// runs, so the network thread never waits on a thread that waits for it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command/messages/MessageHeader.h"
#include "command/transport/PeerLog.h"
#include "projection/ScreenServerRouter.h"
#include "viewdeck_export.h"

class QObject;
class ScreenItem;

class VIEWDECK_EXPORT ScreenController {
public:
    ScreenController();
    // The dispatcher keeps what it was given; from here on those call-backs
    // find no controller and do nothing (each waits for a call in flight).
    ~ScreenController();
    ScreenController(const ScreenController&) = delete;
    ScreenController& operator=(const ScreenController&) = delete;

    void SetCallbackServerRouter(ScreenServerRouter::RouterCallback callback);
    void CreateView(std::string uuid, bool create, void* parent);
    void* GetView(std::string uuid);
    // The sender's item, empty when it has none.
    std::shared_ptr<ScreenItem> GetItem(const std::string& uuid);
    void NotifyScreenCount();
    void ClientDisconnect(std::string uuid);
    void ParseCmdMessage(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                         std::shared_ptr<SDK_Message::MessageHeader> message);

private:
    void OnListenerCallbackServerRouter(ScreenServerRouter::MessageType type, void* payload);
    // On the GUI thread: an item that never got a window (refused, or never
    // shown) is ended when its sender's command connection has closed.
    void EndItemWithoutView(const std::string& uuid, const std::shared_ptr<ScreenItem>& item);
    std::vector<std::shared_ptr<ScreenItem>> Items();

    struct Registration;
    std::shared_ptr<Registration> m_registration;
    // Lives on the GUI thread; work queued to it runs there and is discarded
    // with it.
    std::unique_ptr<QObject> m_guiContext;

    const std::shared_ptr<PeerLog> m_countReportLog =
        std::make_shared<PeerLog>("the screen count reports", "more lines of the screen count reports");

    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<ScreenItem>> m_items;  // under m_mutex
    std::map<std::string, int> m_deviceTypes;                    // under m_mutex
    ScreenServerRouter::RouterCallback m_callback;               // under m_mutex
};
