// Hands every decoded command message to the modules registered for its
// command family, and reports closed sender connections.
//
// Threads: the command server's network thread pushes messages (PushMessage)
// and runs the disconnect call-backs (PushDisconnectMessage). The dispatch
// thread takes messages one by one from m_queue (capacity 50; the pusher waits
// while it is full) and queues one task per registered call-back on a pool of
// 4 workers. Call-backs of one message, and of consecutive messages, may run
// at the same time and finish in any order; all of them share the message.
// Each runs with the message's PeerLog as its thread's connection.
// Locks: m_registrationMutex guards both call-back tables and is never held
// while a call-back runs; m_dispatcherMutex only guards the creation.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmdhub_export.h"
#include "command/dispatch/BlockingQueue.h"
#include "command/messages/MessageHeader.h"

class PeerLog;
class ThreadPool;

using MessageCallback = std::function<void(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                                           std::shared_ptr<SDK_Message::MessageHeader> message)>;
using DisconnectCallback = std::function<void(std::string clientUuid)>;

// One queued message: who sent it (dotted IPv4 address and the device uuid the
// connection has learnt, empty before its session connect request), its
// family and number, and the shared message object.
struct CMDHUB_EXPORT Message {
    char cmdType = 0;
    char cmdNum = 0;
    std::string clientIp;
    std::string clientUuid;
    std::shared_ptr<SDK_Message::MessageHeader> message;
    // Whatever the pusher attaches; every copy holds it, so it is released
    // once the last call-back of the message has returned (at once for a
    // family without call-backs). The command server counts each sender's
    // unfinished messages with it.
    std::shared_ptr<void> ticket;
    // The sending connection's log pace: the lines its call-backs write are
    // paced with that connection's (none: not paced).
    std::shared_ptr<PeerLog> peerLog;
};

extern template class CMDHUB_EXPORT BlockingQueue<Message>;

class CMDHUB_EXPORT MessageDispatcher {
public:
    static constexpr int kWorkerCount = 4;

    // The process-wide instance; the first call starts the dispatch thread.
    static MessageDispatcher* GetInstance();

    // Adds a call-back for a family behind those already registered for it.
    // Any thread, also from inside a call-back.
    void RegisterMessageCallback(char cmdType, MessageCallback callback);
    // Appends a call-back for closed sender connections.
    void RegisterDisconnectCallback(DisconnectCallback callback);

    // Queues a message for the dispatch thread; waits while 50 are waiting.
    void PushMessage(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                     std::shared_ptr<SDK_Message::MessageHeader> message);
    void PushMessage(Message message);
    // True when a call-back is registered for the family. Any thread.
    bool HasMessageCallbacks(char cmdType);
    // Runs every disconnect call-back on the calling thread, in registration
    // order, each with its own copy of the uuid; returns after the last one.
    void PushDisconnectMessage(std::string clientUuid);

private:
    MessageDispatcher();
    ~MessageDispatcher();
    MessageDispatcher(const MessageDispatcher&) = delete;
    MessageDispatcher& operator=(const MessageDispatcher&) = delete;

    void MessageDispatchThread();

    static MessageDispatcher* m_pMessageDispatcher;
    static std::mutex m_dispatcherMutex;

    std::mutex m_registrationMutex;
    std::multimap<char, MessageCallback> m_messageCallbacks;  // under m_registrationMutex
    std::vector<DisconnectCallback> m_disconnectCallbacks;    // under m_registrationMutex
    BlockingQueue<Message> m_queue;
    std::atomic<bool> m_running{false};
    std::thread m_dispatchThread;
    // Created and used by the dispatch thread; kept here rather than on that
    // thread's stack so the instance reaches everything it owns.
    std::unique_ptr<ThreadPool> m_pool;
};
