// What the host's two halves (members and broadcast, invitations and shares)
// both use to reach members and the main program.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "command/messages/DataBuffer.h"
#include "screengroup/ScreenGroupTypes.h"

namespace screengroup {

// A new command sequence.
int NewSequence();
// Queues the message on the uuid's command connection; dropped when there is
// none or the message is empty. Takes Cmdhub's client list briefly.
void SendToMember(const std::string& uuid, const std::shared_ptr<DataBuffer>& buffer);

// The main program's call-back: replaced under its own mutex, called without
// it (the main program's code runs there).
class HostCallback {
public:
    void Set(ScreenGroupMessageCallback callback);
    // Kinds 0 and 1.
    void ReportStatus(ScreenGroupCallback::MessageType kind, const std::string& uuid, bool status);
    // Kind 2.
    void ReportStreamEnded(const std::string& uuid);

private:
    ScreenGroupMessageCallback Get();

    std::mutex m_mutex;
    ScreenGroupMessageCallback m_callback;  // under m_mutex
};

}  // namespace screengroup
