#include "command/dispatch/MessageDispatcher.h"

#include <atomic>
#include <exception>
#include <utility>

#include "command/dispatch/ThreadPool.h"
#include "command/transport/PeerLog.h"
#include "common/PlainPeerText.h"
#include "platform/log/Logger.h"

template class BlockingQueue<Message>;

MessageDispatcher* MessageDispatcher::m_pMessageDispatcher = nullptr;
std::mutex MessageDispatcher::m_dispatcherMutex;

namespace {

void RunMessageCallback(const MessageCallback& callback, const Message& m)
{
    const PeerLog::Scope scope(m.peerLog);
    try {
        callback(m.clientIp, m.clientUuid, m.cmdType, m.cmdNum, m.message);
    } catch (const std::exception& e) {
        KSLOG_PEER(3) << "call-back for cmd type " << static_cast<int>(m.cmdType) << " cmd num "
                      << static_cast<int>(m.cmdNum) << " threw: " << e.what();
    } catch (...) {
        KSLOG_PEER(3) << "call-back for cmd type " << static_cast<int>(m.cmdType) << " cmd num "
                      << static_cast<int>(m.cmdNum) << " threw";
    }
}
}  // namespace

MessageDispatcher* MessageDispatcher::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static MessageDispatcher* const instance = [] {
        std::lock_guard<std::mutex> lock(m_dispatcherMutex);
        return m_pMessageDispatcher = new MessageDispatcher();
    }();
    return instance;
}

MessageDispatcher::MessageDispatcher() : m_running(true)
{
    m_dispatchThread = std::thread([this] { MessageDispatchThread(); });
}

MessageDispatcher::~MessageDispatcher()
{
    m_running = false;
    m_queue.Stop();
    if (m_dispatchThread.joinable())
        m_dispatchThread.join();
    m_pool.reset();
}

void MessageDispatcher::RegisterMessageCallback(char cmdType, MessageCallback callback)
{
    std::lock_guard<std::mutex> lock(m_registrationMutex);
    m_messageCallbacks.emplace(cmdType, std::move(callback));
}

void MessageDispatcher::RegisterDisconnectCallback(DisconnectCallback callback)
{
    std::lock_guard<std::mutex> lock(m_registrationMutex);
    m_disconnectCallbacks.push_back(std::move(callback));
}

void MessageDispatcher::PushMessage(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                                    std::shared_ptr<SDK_Message::MessageHeader> message)
{
    Message m;
    m.cmdType = cmdType;
    m.cmdNum = cmdNum;
    m.clientIp = std::move(clientIp);
    m.clientUuid = std::move(clientUuid);
    m.message = std::move(message);
    m_queue.Put(std::move(m));
}

void MessageDispatcher::PushMessage(Message message)
{
    m_queue.Put(std::move(message));
}

bool MessageDispatcher::HasMessageCallbacks(char cmdType)
{
    std::lock_guard<std::mutex> lock(m_registrationMutex);
    return m_messageCallbacks.count(cmdType) > 0;
}

void MessageDispatcher::PushDisconnectMessage(std::string clientUuid)
{
    std::vector<DisconnectCallback> callbacks;
    {
        std::lock_guard<std::mutex> lock(m_registrationMutex);
        callbacks = m_disconnectCallbacks;
    }
    for (const auto& callback : callbacks) {
        try {
            callback(clientUuid);
        } catch (const std::exception& e) {
            KSLOG_PEER(3) << "disconnect call-back for " << LoggedPeerText(clientUuid) << " threw: " << e.what();
        } catch (...) {
            KSLOG_PEER(3) << "disconnect call-back for " << LoggedPeerText(clientUuid) << " threw";
        }
    }
}

void MessageDispatcher::MessageDispatchThread()
{
    m_pool = std::make_unique<ThreadPool>(kWorkerCount);
    ThreadPool& pool = *m_pool;
    while (m_running) {
        Message m = m_queue.Take();
        if (m_queue.IsStopped())
            break;
        std::vector<MessageCallback> callbacks;
        {
            std::lock_guard<std::mutex> lock(m_registrationMutex);
            auto range = m_messageCallbacks.equal_range(m.cmdType);
            for (auto it = range.first; it != range.second; ++it)
                callbacks.push_back(it->second);
        }
        for (auto& callback : callbacks) {
            try {
                pool.enqueue([callback, m] { RunMessageCallback(callback, m); });
            } catch (const std::exception& e) {
                KSLOG(3) << "cannot queue a call-back for cmd type " << static_cast<int>(m.cmdType) << ": "
                         << e.what();
            }
        }
    }
}
