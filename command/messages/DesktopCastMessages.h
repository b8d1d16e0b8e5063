// Family 12: a desktop-cast request (12/101) and its response (12/1), both in
// one class; the cmd num alone tells them apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/MessageHeader.h"

namespace SDK_DesktopCast {

// Cmd nums of cmd type 12, named after their messages.
enum CmdNum : int {
    CastResponse = 1,
    CastRequest = 101,
};

class CMDHUB_EXPORT DesktopCastMessage : public SDK_Message::MessageHeader {
public:
    DesktopCastMessage() = default;
    explicit DesktopCastMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    DesktopCastMessage(const DesktopCastMessage&) = default;
    DesktopCastMessage& operator=(const DesktopCastMessage&) = default;
    ~DesktopCastMessage() override;

    bool isCasting = false;
    std::string roomId;
    std::string ip;
    int32_t port = 0;
    int32_t count = 0;
};

}  // namespace SDK_DesktopCast
