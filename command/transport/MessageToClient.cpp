#include "command/transport/MessageToClient.h"

#include "platform/log/Logger.h"

std::atomic<MessageToClient*> MessageToClient::m_pMessageToClient{nullptr};
std::mutex MessageToClient::m_MessageToClientMutex;

MessageToClient* MessageToClient::GetInstance()
{
    MessageToClient* instance = m_pMessageToClient.load(std::memory_order_acquire);
    if (!instance) {
        std::lock_guard<std::mutex> lock(m_MessageToClientMutex);
        instance = m_pMessageToClient.load(std::memory_order_relaxed);
        if (!instance) {
            instance = new MessageToClient();
            m_pMessageToClient.store(instance, std::memory_order_release);
        }
    }
    return instance;
}

MessageToClient::MessageToClient(const MessageToClient& other)
{
    std::lock_guard<std::mutex> lock(other.m_callbackMutex);
    m_callback = other.m_callback;
}

MessageToClient& MessageToClient::operator=(const MessageToClient& other)
{
    if (this != &other) {
        SendDataCallback copy;
        {
            std::lock_guard<std::mutex> lock(other.m_callbackMutex);
            copy = other.m_callback;
        }
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        m_callback = std::move(copy);
    }
    return *this;
}

void MessageToClient::RegisterCallback(SendDataCallback callback)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = std::move(callback);
}

void MessageToClient::SendMessageToClient(std::string uuid, char* data, int length)
{
    SendDataCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        callback = m_callback;
    }
    if (!callback) {
        KSLOG(2) << "no sender installed: " << length << " bytes for " << uuid << " dropped";
        return;
    }
    // The call-back runs without our lock: it takes the command server's locks.
    callback(uuid, data, length);
}
