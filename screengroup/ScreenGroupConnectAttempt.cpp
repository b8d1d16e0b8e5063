/*
 * Prepares one outgoing IPv4 connection, pairing a new connector with a tag by which its observer
 * can tell whose attempt reports.
 */
#include "screengroup/ScreenGroupConnectAttempt.h"

#include <cstring>
#include <utility>

namespace screengroup {

std::unique_ptr<ConnectAttempt> MakeConnectAttempt(const std::string& ip, unsigned short port, ConnectPurpose purpose,
                                                   std::string uuid, ISocketBuilder* observer)
{
    const sockaddr_in v4 = ksnet::MakeAddress(ksnet::AddressOfText(ip), port);
    sockaddr addr{};
    // Both structs are 16 bytes, so the copy fits exactly; a sockaddr_in6 would overrun addr.
    std::memcpy(&addr, &v4, sizeof(v4));

    auto attempt = std::make_unique<ConnectAttempt>();
    attempt->tag = std::make_unique<ConnectTag>(ConnectTag{purpose, std::move(uuid)});
    attempt->builder = std::make_unique<SocketBuilder>();
    attempt->builder->SetPeerAddr(addr, true);
    attempt->builder->RegisterObserver(observer);
    // Passes a bare pointer while the attempt keeps ownership, so the tag must outlive the
    // connector's last report.
    attempt->builder->PutDataToCallBack(attempt->tag.get());
    return attempt;
}

}  // namespace screengroup
