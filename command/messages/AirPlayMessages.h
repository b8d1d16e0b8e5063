// Family 5: the receiver's AirPlay configuration (Bonjour service names and TXT
// records), the state of an AirPlay connection and the invitation to project.
// The close request (5/2) and the view request (5/105) are header-only; the
// answer to a view request (5/5) is a plain SDK_Message::ResponseMessage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/MessageHeader.h"

namespace SDK_AirPlay {

// Cmd nums of cmd type 5, named after their messages.
enum CmdNum : int {
    ConfigRequest = 1,
    ConfigResponse = 101,
    CloseRequest = 2,
    ViewResponse = 5,
    ConnectState = 104,
    ViewRequest = 105,
};

// 5/1: asks for the AirPlay configuration.
class CMDHUB_EXPORT BonjourRequestMessage : public SDK_Message::MessageHeader {
public:
    BonjourRequestMessage() = default;
    explicit BonjourRequestMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    BonjourRequestMessage(const BonjourRequestMessage&) = default;
    BonjourRequestMessage& operator=(const BonjourRequestMessage&) = default;
    ~BonjourRequestMessage() override;

    int32_t authorizeMode = 0;
};

// 5/101: the AirPlay and AirTunes service names, TXT records and port.
class CMDHUB_EXPORT BonjourResponseMessage : public SDK_Message::ResponseMessage {
public:
    BonjourResponseMessage() = default;
    explicit BonjourResponseMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    BonjourResponseMessage(const BonjourResponseMessage&) = default;
    BonjourResponseMessage& operator=(const BonjourResponseMessage&) = default;
    ~BonjourResponseMessage() override;

    int32_t port = 0;
    std::string airplayName;
    std::string airplayTxt;
    std::string airtunesName;
    std::string airtunesTxt;
};

// 5/104: state of an AirPlay connection.
class CMDHUB_EXPORT ConnectStateMessage : public SDK_Message::MessageHeader {
public:
    ConnectStateMessage() = default;
    explicit ConnectStateMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    ConnectStateMessage(const ConnectStateMessage&) = default;
    ConnectStateMessage& operator=(const ConnectStateMessage&) = default;
    ~ConnectStateMessage() override;

    int32_t type = 0;
    int32_t state = 0;
    std::string additionalInfo;
};

}  // namespace SDK_AirPlay
