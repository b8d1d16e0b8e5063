/*
 * Builds the picture messages from a legacy frame, taking over header and log text only. URL,
 * scale, angle and centre keep their defaults until something else sets them.
 */
#include "command/messages/PictureMessages.h"

namespace SDK_Picture {

PictrueUrlMessage::PictrueUrlMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
PictrueUrlMessage::~PictrueUrlMessage() = default;

// resultType 0 here means no result has been read yet, since ResponseMessage does not parse the
// payload.
DLResultMessage::DLResultMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : ResponseMessage(frame) {}
DLResultMessage::~DLResultMessage() = default;

PictrueScaleMessage::PictrueScaleMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
PictrueScaleMessage::~PictrueScaleMessage() = default;

PictrueRotateMessage::PictrueRotateMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
PictrueRotateMessage::~PictrueRotateMessage() = default;

}  // namespace SDK_Picture
