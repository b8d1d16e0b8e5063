// Sends bytes to a sender named by its device uuid, from any thread.
//
// The command server installs its sender as the call-back when it is created,
// before any sending thread exists; the call-back copies the bytes into that
// sender's send queue before it returns (bytes for a uuid without a connection
// are dropped), so callers may release their buffer right after the call.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "cmdhub_export.h"

using SendDataCallback = std::function<void(std::string uuid, char* data, int length)>;

class CMDHUB_EXPORT MessageToClient {
public:
    // Created with an empty call-back on first use; never destroyed.
    static MessageToClient* GetInstance();

    MessageToClient(const MessageToClient& other);
    MessageToClient& operator=(const MessageToClient& other);

    // Replaces the held call-back.
    void RegisterCallback(SendDataCallback callback);
    // Calls the held call-back on the caller's thread. Without one the bytes
    // are dropped with a warning instead of throwing out of the caller.
    void SendMessageToClient(std::string uuid, char* data, int length);

private:
    MessageToClient() = default;
    ~MessageToClient() = default;

    SendDataCallback m_callback;   // under m_callbackMutex
    mutable std::mutex m_callbackMutex;

    static std::atomic<MessageToClient*> m_pMessageToClient;
    static std::mutex m_MessageToClientMutex;  // guards the creation
};
