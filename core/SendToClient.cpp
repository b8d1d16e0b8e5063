/*
 * Passes a built message's bytes and length to MessageToClient, after a check that turns a failed
 * build into a log line instead of a null dereference.
 */
#include "core/SendToClient.h"

#include "command/messages/DataBuffer.h"
#include "command/transport/MessageToClient.h"
#include "command/transport/PeerLog.h"
#include "common/PlainPeerText.h"
#include "platform/log/Logger.h"

namespace corelet {

void SendToClient(const std::string& uuid, const std::shared_ptr<DataBuffer>& bytes)
{
    if (!bytes || bytes->length <= 0) {
        KSLOG_PEER(3) << "nothing was built for " << LoggedPeerText(uuid);
        return;
    }
    MessageToClient::GetInstance()->SendMessageToClient(uuid, bytes->data, bytes->length);
}

}  // namespace corelet
