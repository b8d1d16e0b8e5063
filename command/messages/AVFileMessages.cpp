/*
 * Builds the media file messages from a received frame. The constructors only pass the frame to
 * MessageHeader, so whoever decodes the payload has to fill the fields afterwards.
 */
#include "command/messages/AVFileMessages.h"

namespace SDK_AVFile {

FileInfoMessage::FileInfoMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
FileInfoMessage::~FileInfoMessage() = default;

PlayTimeMessage::PlayTimeMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
PlayTimeMessage::~PlayTimeMessage() = default;

// Members are initialised after the base constructor has run, so progress is 0.0 here whatever the
// frame carries.
PlayProgressMessage::PlayProgressMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
PlayProgressMessage::~PlayProgressMessage() = default;

VolumeSettingMessage::VolumeSettingMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
VolumeSettingMessage::~VolumeSettingMessage() = default;

PlayStateMessage::PlayStateMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
PlayStateMessage::~PlayStateMessage() = default;

}  // namespace SDK_AVFile
