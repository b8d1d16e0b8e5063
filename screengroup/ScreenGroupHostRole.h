// The host role's members and broadcast: the member list, the group video
// server and the broadcast of this screen's desktop to the members. The
// invitations, shares and views are ScreenGroupHostShares'; the controller
// tells it of every change of the member list made here.
//
// Command messages reach it from every command client of the receiver, not
// only from members, so:
// - the quit, key-frame and stream-start requests (4/3, 4/4, 4/7) are obeyed
//   only from members, and name only their sender: a quit removes no
//   viewer (the dispatcher's consumers are keyed by the server's own
//   address-and-descriptor keys, which a uuid could spell) and stops the
//   desktop source only when nobody views it; a key-frame request goes
//   through the group video server's pacer;
// - members are admitted only from StartScreenGroupServer to
//   StopAccepting, and the desktop leaves only while the person broadcasts:
//   only then does the group video server serve the members' addresses, and
//   a 4/7 outside a broadcast starts nothing;
// - a member is what a command connection's current uuid announced: when the
//   connection gives that uuid up for another one or closes, the member goes
//   (page row and video allow-list entry with it), and a connect request
//   handled after that makes none. A new connection that carries the uuid
//   before the old one's removal ran keeps the member, at the new
//   connection's address, and the late removal leaves it alone;
// - the group video server serves each address as many viewers as members
//   are known there.
//
// Threads:
// - GUI thread: the page's operations.
// - Cmdhub's dispatch workers: DealSession, DealRemoteScreen.
// - The controller's disconnect worker (and the GUI thread, from
//   StopScreenGroupServer): RemoveMember.
// - The group video server's worker: ScreenGroupTcpConnect/Disconnect, with
//   the server's item mutex held; they take no lock of this class.
// - Any thread: Members, ServerObserver, the counts.
//
// Locks, in this order:
// - m_membershipMutex orders each change of the member list together with
//   its report to the host page, and with the broadcast's start and stop
//   told to the members (a member that joins during a broadcast is told of
//   it at its join). Held while the page is called, while Cmdhub's
//   connection table is asked about a uuid or sent to (Cmdhub's network
//   thread holds that table's lock only to queue a removal, never waiting
//   for this one) and while the dispatcher is asked for a key frame or to
//   forget a member's call-back (its locks, which nothing holds while it
//   waits for this one).
// - m_mutex guards everything else below (m_isServerStarted is also read
//   without it, and changed under it). Taken under it: the group video
//   server's allow-list, and once, the server's creation with its port bind
//   and worker start (the worker takes this lock only to read, when a
//   viewer connects, whether a member asked for the running broadcast;
//   nothing under it waits for the worker or takes the server's item lock).
//   Made without it: the call-back and the page, Cmdhub's sending, the
//   dispatcher's stream control, and the server's
//   deletion (it joins its worker).
// Neither lock is held while another class of the controller is called, and
// no other class calls in here holding a lock of its own.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"
#include "screengroup/ScreenGroupDeskTopSync.h"
#include "screengroup/ScreenGroupHostSupport.h"
#include "screengroup/ScreenGroupTypes.h"

namespace Avhub {
class VideoSourceDispatcher;
}
class ScreenGroupTcpServerManager;

namespace screengroup {

// The member list as it stood at one change; `version` grows with each.
struct MemberList {
    unsigned long long version = 0;
    std::vector<ScreenGroupDeskTopSync> members;  // joining order
};

class ScreenGroupHostRole {
public:
    explicit ScreenGroupHostRole(Avhub::VideoSourceDispatcher* dispatcher);
    ~ScreenGroupHostRole();
    ScreenGroupHostRole(const ScreenGroupHostRole&) = delete;
    ScreenGroupHostRole& operator=(const ScreenGroupHostRole&) = delete;

    // Ends the group video server and forgets the members. Once, from the
    // controller's destructor.
    void Close();

    void RegisterCallback(ScreenGroupMessageCallback callback);
    // Waits for a membership report in progress.
    void RegisterServerObserver(ScreenGroupServerObserver* observer);
    ScreenGroupServerObserver* ServerObserver();

    int GetConnectingNums();
    MemberList Members();
    // StartBroadCast came and no StopBroadCast (nor StopAccepting) since.
    bool BroadcastStarted();
    // StartScreenGroupServer came and no StopAccepting since. Any thread.
    bool Hosting() const { return m_isServerStarted.load(); }

    // True when the request made or renewed a member.
    bool DealSession(std::string clientIp, std::string clientUuid,
                     const std::shared_ptr<SDK_Message::MessageHeader>& message);
    // 4/3, 4/4 and 4/7; true when it came from a member.
    bool DealRemoteScreen(std::string clientIp, std::string clientUuid, char cmdNum);

    void StartScreenGroupServer();
    // No member joins from here on and the broadcast ends.
    void StopAccepting();
    // The member that joined first, if any.
    bool FirstMember(std::string* uuid);
    void SendDisconnectCmd(const std::string& uuid);
    // Removes a member: the page hears of it, the main program gets kind 2.
    // True when it was a member. Not on Cmdhub's network thread.
    bool RemoveMember(const std::string& uuid);
    // The same for a member whose command connection closed, unless a
    // connection carries its uuid again by now (false then).
    bool RemoveLeftMember(const std::string& uuid);
    bool StartBroadCast();
    bool StopBroadCast();

private:
    // Under m_mutex.
    void CreateScreenGroupDeskTopSync(std::string& ip, std::string& uuid, std::string& deviceName,
                                      std::string& deviceVersion);
    void InitializeTcpServerManager();
    bool Remove(const std::string& uuid, bool unlessBack);
    ScreenGroupDeskTopSync* FindMemberLocked(const std::string& uuid) const;
    std::vector<std::string> MemberUuidsLocked() const;
    // Tells the group video server the members known at each address, at
    // once with each change of the list or of the broadcast.
    void UpdateAllowedViewersLocked();

    void ScreenGroupTcpConnect(std::string key);
    void ScreenGroupTcpDisconnect(std::string key);
    // The broadcast's start (4/107) naming the group video server's port.
    static std::shared_ptr<DataBuffer> BroadcastNotice(unsigned short port);
    Avhub::VideoSourceDispatcher* Dispatcher();

    Avhub::VideoSourceDispatcher* const m_dispatcher;

    std::mutex m_membershipMutex;
    std::mutex m_mutex;
    std::unique_ptr<ScreenGroupTcpServerManager> m_pTcpServerManager;
    std::vector<std::unique_ptr<ScreenGroupDeskTopSync>> m_screenGroupDeskTopSyncVector;  // joining order
    unsigned long long m_version = 0;  // of the member list
    ScreenGroupServerObserver* m_pServerObserver = nullptr;
    std::atomic<bool> m_isServerStarted{false};
    bool m_broadcastStarted = false;  // StartBroadCast came and no StopBroadCast since
    bool m_isBroadcasting = false;    // so, while members are accepted: the members are served
    bool m_startAsked = false;        // a member asked for the desktop (4/7) during this broadcast
    HostCallback m_callback;
};

}  // namespace screengroup
