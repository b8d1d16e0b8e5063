#include "command/sdk_serialize/FileShareConverter.h"

#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_FileShare;

namespace cmdcodec {
namespace {

// The legacy frame codec has no file-share family: envelope keys only. Sizes
// of the announced files are read as 32-bit integers, as senders write them.
constexpr Field<FileShareInfo> kFileFields[] = {
    F<FileShareInfo, &FileShareInfo::fileName>("fileName"),
    F<FileShareInfo, &FileShareInfo::fileSize, kind::Int>("fileSize"),
    F<FileShareInfo, &FileShareInfo::mimeType>("mimeType"),
    F<FileShareInfo, &FileShareInfo::md5sum>("md5sum"),
    F<FileShareInfo, &FileShareInfo::fileUrl>("fileUrl"),
    F<FileShareInfo, &FileShareInfo::action>("action"),
};
// "files": an array, or an object whose member values are taken in key
// order; an element that is not an object reads as all-missing.
constexpr Field<ClientFileShareRequest> kRequestFields[] = {
    F<ClientFileShareRequest, &ClientFileShareRequest::fileCount>("fileCount"),
    F<ClientFileShareRequest, &ClientFileShareRequest::totalSize>("totalSize"),
    F<ClientFileShareRequest, &ClientFileShareRequest::useCompress>("useCompress"),
    F<ClientFileShareRequest, &ClientFileShareRequest::files, kind::Records<kFileFields, true>>("files"),
};
constexpr Field<ClientFileShareResponse> kResponseFields[] = {
    F<ClientFileShareResponse, &ClientFileShareResponse::result>("result"),
    F<ClientFileShareResponse, &ClientFileShareResponse::token>("token"),
    F<ClientFileShareResponse, &ClientFileShareResponse::url>("url"),
    F<ClientFileShareResponse, &ClientFileShareResponse::paramsKey>("paramsKey"),
};
constexpr Field<FileShareControlMessage> kControlFields[] = {
    F<FileShareControlMessage, &FileShareControlMessage::command>("command"),
    F<FileShareControlMessage, &FileShareControlMessage::why>("why"),
};
constexpr Field<FileShareResultMessage> kResultFields[] = {
    F<FileShareResultMessage, &FileShareResultMessage::result>("result"),
    F<FileShareResultMessage, &FileShareResultMessage::receiveCount>("receiveCount"),
    F<FileShareResultMessage, &FileShareResultMessage::failCount>("failCount"),
};

// Requests come from senders only, responses go to senders only.
constexpr MessageEntry kFileShareEntries[] = {
    Nums({1}, kMessageCodec<ClientFileShareRequest, kRequestFields>).Ways(kRead, kNone),
    Nums({101}, kMessageCodec<ClientFileShareResponse, kResponseFields>).Ways(kWrite, kNone),
    Nums({2}, kMessageCodec<FileShareControlMessage, kControlFields>),
    Nums({3}, kMessageCodec<FileShareResultMessage, kResultFields>),
};

}  // namespace

constexpr Family kFileShareFamily = MakeFamily({20}, kFileShareEntries);

}  // namespace cmdcodec

std::shared_ptr<DataBuffer> FileShareMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                   bool delimited)
{
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kFileShareFamily, message, delimited);
}

std::shared_ptr<SDK_Message::MessageHeader> FileShareEnvelopeToMsg(const KavroMessage& envelope)
{
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kFileShareFamily, envelope);
}
