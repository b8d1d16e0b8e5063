/*
 * Builds the quiz messages from a legacy frame through MessageHeader. Modes, answers and students
 * are left at their defaults, as the JSON goes into text unread.
 */
#include "command/messages/QuizMessages.h"

namespace SDK_Quiz {

ResultSubmitMessage::ResultSubmitMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
ResultSubmitMessage::~ResultSubmitMessage() = default;

// The copied cmdNum must be kept: a frame with num 103 differs from one with 101 only there.
ModeStateChangeMessage::ModeStateChangeMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
ModeStateChangeMessage::~ModeStateChangeMessage() = default;

ResultAnnounceMessage::ResultAnnounceMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
ResultAnnounceMessage::~ResultAnnounceMessage() = default;

StuSelectResultMessage::StuSelectResultMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
StuSelectResultMessage::~StuSelectResultMessage() = default;

}  // namespace SDK_Quiz
