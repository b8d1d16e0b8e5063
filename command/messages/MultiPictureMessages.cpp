/*
 * Builds the multi-picture messages from a legacy frame by handing it to their base class. The
 * payload reaches only the inherited text, so the lists start empty and the counts at 0, even when
 * the JSON names pictures.
 */
#include "command/messages/MultiPictureMessages.h"

namespace SDK_MultiPicture {

UploadRequestMessage::UploadRequestMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
UploadRequestMessage::~UploadRequestMessage() = default;

CountResponseMessage::CountResponseMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : MessageHeader(frame) {}
CountResponseMessage::~CountResponseMessage() = default;

// Passing through ResponseMessage leaves resultType 0 and failReason empty.
UploadResponseMessage::UploadResponseMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : ResponseMessage(frame) {}
UploadResponseMessage::~UploadResponseMessage() = default;

DownloadResponseMessage::DownloadResponseMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame) : ResponseMessage(frame) {}
DownloadResponseMessage::~DownloadResponseMessage() = default;

}  // namespace SDK_MultiPicture
