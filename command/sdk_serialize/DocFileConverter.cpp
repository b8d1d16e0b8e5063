// Family 11 converters. Known numbers: 1, 2, 4, 5, 101, 103, 104 and 105.
#include "command/sdk_serialize/DocFileConverter.h"

#include "command/messages/DocFileMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_DocFile;

namespace cmdcodec {
namespace {

// Senders read the envelope's "open" as an integer, never as a JSON boolean.
constexpr Field<DLRequestMessage> kDLRequestFields[] = {
    F<DLRequestMessage, &DLRequestMessage::port>("port", "HttpPort"),
    F<DLRequestMessage, &DLRequestMessage::open, kind::Int01, kind::Bool>("open", "OpenImmediately"),
    F<DLRequestMessage, &DLRequestMessage::uri>("uri", "FilePath"),
    F<DLRequestMessage, &DLRequestMessage::name>("name", "FileName"),
    F<DLRequestMessage, &DLRequestMessage::md5>("md5", "FileMd5"),
};
// Both directions carry all ten keys, also those the sending side leaves at
// their defaults. A parsed payload without "state" gives 0, not the -1 of a
// fresh message; one that does not parse keeps -1.
using Transfer = DLFileTransferMessage;
constexpr Field<Transfer> kTransferFields[] = {
    F<Transfer, &Transfer::serverPort>("serverPort", "ServerPort"),
    F<Transfer, &Transfer::fileSize>("fileSize", "FileSize"),
    F<Transfer, &Transfer::mimeType>("mimeType", "MimeType"),
    F<Transfer, &Transfer::fileName>("fileName", "FileName"),
    F<Transfer, &Transfer::fileMd5>("fileMd5", "FileMd5"),
    F<Transfer, &Transfer::modelName>("modelName", "ModelName"),
    F<Transfer, &Transfer::state>("state", "State"),
    F<Transfer, &Transfer::clientIp>("clientIp", "ClientIp"),
    F<Transfer, &Transfer::clientPort>("clientPort", "ClientPort"),
    F<Transfer, &Transfer::source>("source", "Source"),
};

constexpr MessageEntry kDocFileEntries[] = {
    Nums({1}, kMessageCodec<DLRequestMessage, kDLRequestFields>),
    Nums({5, 105}, kMessageCodec<Transfer, kTransferFields>),
    Nums({2, 4}, kHeaderOnly),
    Nums({101, 103}, kResponse),
    Nums({104}, kLcxServerResponse),
};

}  // namespace

constexpr Family kDocFileFamily = MakeFamily({11}, kDocFileEntries);

}  // namespace cmdcodec

std::shared_ptr<DataBuffer> DocFileMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                 bool delimited)
{
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kDocFileFamily, message, delimited);
}

std::shared_ptr<SDK_Message::MessageHeader> DocFileEnvelopeToMsg(const KavroMessage& envelope)
{
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kDocFileFamily, envelope);
}
