/*
 * Passes buffers to members through MessageToClient, and hands status and stream-end events to the
 * one registered call-back as heap objects.
 */
#include "screengroup/ScreenGroupHostSupport.h"

#include <utility>

#include "command/transport/MessageToClient.h"
#include "command/transport/Sequencer.h"

namespace screengroup {

int NewSequence() { return static_cast<int>(Sequencer::GetInstance()->CreateSequence()); }

void SendToMember(const std::string& uuid, const std::shared_ptr<DataBuffer>& buffer)
{
    // A negative length stops here too, so the sender gets only non-null data of positive length.
    if (!buffer || buffer->length <= 0 || !buffer->data)
        return;
    MessageToClient::GetInstance()->SendMessageToClient(uuid, buffer->data, buffer->length);
}

void HostCallback::Set(ScreenGroupMessageCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

ScreenGroupMessageCallback HostCallback::Get()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callback;
}

void HostCallback::ReportStatus(ScreenGroupCallback::MessageType kind, const std::string& uuid, bool status)
{
    // Works on a copy, so the call-back may itself call Set without deadlock; one replaced
    // meanwhile can still get this report.
    if (ScreenGroupMessageCallback callback = Get())
        callback(kind, new ScreenStatusData{uuid, status});
}

void HostCallback::ReportStreamEnded(const std::string& uuid)
{
    // Allocated only when a call-back is set; no pointer to it is kept here after the call.
    if (ScreenGroupMessageCallback callback = Get())
        callback(ScreenGroupCallback::StreamEnded, new std::string(uuid));
}

}  // namespace screengroup
