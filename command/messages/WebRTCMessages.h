// Family 10: WebRTC signalling between a sender and the receiver. SDP texts
// and ICE candidates travel unchanged. Quit (10/2), view refused (10/6) and
// view request (10/106) are header-only; 10/101 and 10/102 use the shared
// response bases.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/MessageHeader.h"

namespace SDK_WebRTC {

// Cmd nums of cmd type 10, named after their messages.
enum CmdNum : int {
    StartRequest = 1,
    StartResponse = 101,
    QuitRequest = 2,
    QuitResponse = 102,
    SdpDescRequest = 3,
    SdpDescResponse = 103,
    CandidateRequest = 4,
    CandidateResponse = 104,
    RendererSizeReport = 105,
    ViewRefused = 6,
    ViewRequest = 106,
};

// 10/1: start request.
class CMDHUB_EXPORT WebRTCStartMessage : public SDK_Message::MessageHeader {
public:
    WebRTCStartMessage() = default;
    explicit WebRTCStartMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    WebRTCStartMessage(const WebRTCStartMessage&) = default;
    WebRTCStartMessage& operator=(const WebRTCStartMessage&) = default;
    ~WebRTCStartMessage() override;

    int32_t displayMode = 0;
    int32_t authorizeMode = 0;
};

// 10/3 and 10/103: an SDP description.
class CMDHUB_EXPORT SdpDescriptionMessage : public SDK_Message::MessageHeader {
public:
    SdpDescriptionMessage() = default;
    explicit SdpDescriptionMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    SdpDescriptionMessage(const SdpDescriptionMessage&) = default;
    SdpDescriptionMessage& operator=(const SdpDescriptionMessage&) = default;
    ~SdpDescriptionMessage() override;

    int32_t type = 0;
    std::string sdp;
};

// 10/4 and 10/104: an ICE candidate.
class CMDHUB_EXPORT SdpCandidateMessage : public SDK_Message::MessageHeader {
public:
    SdpCandidateMessage() = default;
    explicit SdpCandidateMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    SdpCandidateMessage(const SdpCandidateMessage&) = default;
    SdpCandidateMessage& operator=(const SdpCandidateMessage&) = default;
    ~SdpCandidateMessage() override;

    std::string sdpMid;  // media stream identification tag
    int32_t sdpMLineIndex = 0;  // index of the media description
    std::string candidate;  // the candidate line
};

// 10/105: the renderer's screen size.
class CMDHUB_EXPORT RendererSizeMessage : public SDK_Message::MessageHeader {
public:
    RendererSizeMessage() = default;
    explicit RendererSizeMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    RendererSizeMessage(const RendererSizeMessage&) = default;
    RendererSizeMessage& operator=(const RendererSizeMessage&) = default;
    ~RendererSizeMessage() override;

    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
};

}  // namespace SDK_WebRTC
