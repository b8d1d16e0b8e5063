#include "command/transport/MessageToClient.h"

#include "platform/log/Logger.h"

std::atomic<MessageToClient*> MessageToClient::m_pMessageToClient{nullptr};
std::mutex MessageToClient::m_MessageToClientMutex;

MessageToClient* MessageToClient::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static MessageToClient* const instance = [] {
        std::lock_guard<std::mutex> lock(m_MessageToClientMutex);
        auto* made = new MessageToClient();
        m_pMessageToClient.store(made);
        return made;
    }();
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
