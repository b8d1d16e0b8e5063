/*
 * Defines the frame constructors and destructors of the family 10 messages that have fields of
 * their own. Each constructor passes the frame to MessageHeader and nothing else, so those fields
 * keep their in-class defaults, zero or empty text.
 */
#include "command/messages/WebRTCMessages.h"

namespace SDK_WebRTC {

WebRTCStartMessage::WebRTCStartMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
WebRTCStartMessage::~WebRTCStartMessage() = default;

SdpDescriptionMessage::SdpDescriptionMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
SdpDescriptionMessage::~SdpDescriptionMessage() = default;

SdpCandidateMessage::SdpCandidateMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
SdpCandidateMessage::~SdpCandidateMessage() = default;

RendererSizeMessage::RendererSizeMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
RendererSizeMessage::~RendererSizeMessage() = default;

}  // namespace SDK_WebRTC
