// A sender on a real command connection to the receiver in this process:
// length-prefixed envelopes out, envelopes in, on 127.0.0.1. Every receive
// has a generous time-out, so a silent receiver fails a test instead of
// hanging it.
#pragma once

#include <string>

#include <json/json.h>

#include "tests/support/LoopbackClient.h"

namespace kswin {

// Starts the command network thread of the hub once and returns the bound
// command port (0 when none could be bound).
int StartedCommandPort();

class SenderLink {
public:
    SenderLink() = default;
    ~SenderLink();
    SenderLink(const SenderLink&) = delete;
    SenderLink& operator=(const SenderLink&) = delete;

    bool Connect(int port);
    void Close();
    bool Send(int type, int num, const std::string& json = "{}");
    // Connects and sends the session connect request (1/1).
    bool Join(int port, const std::string& uuid, const std::string& name, int deviceType);
    // Sends a session connect request on this connection.
    bool Identify(const std::string& uuid, const std::string& name, int deviceType);

    // One length-prefixed envelope, as Send writes it.
    static std::string Record(int type, int num, unsigned sequence, const std::string& json);
    static std::string ConnectRequestJson(const std::string& uuid, const std::string& name, int deviceType);
    // The next envelope of that family and number (others are skipped);
    // false when none comes in time.
    bool Next(int type, int num, Json::Value* payload = nullptr);
    int fd() const { return m_client.fd(); }

private:
    bool TakeOne(int* type, int* num, std::string* payload);

    kstest::LoopbackClient m_client;
    unsigned m_sequence = 1;
    std::string m_buffer;
};

}  // namespace kswin
