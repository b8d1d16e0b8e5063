// One sender's command connection.
//
// Threads: the command server's network thread alone calls TryParse,
// TakeDecoded and sets the device uuid, always under the server's client-list
// lock; other threads read the uuid (GetUuid) only under that same lock, while
// looking up the connection for a send.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cmdhub_export.h"
#include "command/dispatch/MessageDispatcher.h"
#include "command/transport/TcpConnectionItem.h"

class CMDHUB_EXPORT CmdTcpClientItem : public TcpConnectionItem {
public:
    // Replies to a sender are small; a queue this full means the sender has
    // stopped reading (twice the largest envelope a stream may carry).
    static constexpr std::size_t kSendBudget = 8u * 1024u * 1024u;

    CmdTcpClientItem(ksnet::SOCKET& socket, const sockaddr& address);
    // Drops the codec's reassembly state of this connection.
    ~CmdTcpClientItem() override;

    // The device uuid of the latest session connect request with a non-empty
    // uuid; empty before one arrives.
    std::string GetUuid() const { return m_deviceUuid; }

    // Decodes the chunk (bytes of an incomplete envelope wait for the next
    // chunk), answers each Ping at once on this connection, learns the uuid
    // from a session connect request, and keeps every decoded message for
    // TakeDecoded. A stream the codec reports broken closes the connection.
    void TryParse(char* data, int length) override;

    // The messages decoded since the last call, in order of arrival, for the
    // server to push to the dispatcher once it has released its lock.
    std::vector<Message> TakeDecoded();

private:
    std::string m_deviceUuid;
    const std::string m_codecKey;  // names this byte stream in the codec's reassembly table
    std::vector<Message> m_decoded;
};
