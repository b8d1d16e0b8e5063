// Family 8 converters. The numbers known in both directions are 1, 3, 4, 6, 7,
// 8, 14, 15, 101, 102, 103, 104, 106, 107, 109 to 113 and 115; the requests
// without fields are header-only and the plain answers use the shared
// response bases.
#include "command/sdk_serialize/AVFileConverter.h"

#include "command/messages/AVFileMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_AVFile;

namespace cmdcodec {
namespace {

// Each row gives the member, its envelope key and then its legacy key. Both are wire names, so
// they stay as they are when a member is renamed.
constexpr Field<FileInfoMessage> kFileInfoFields[] = {
    F<FileInfoMessage, &FileInfoMessage::port>("port", "HttpPort"),
    F<FileInfoMessage, &FileInfoMessage::uri>("uri", "FilePath"),
    F<FileInfoMessage, &FileInfoMessage::type>("type", "FileType"),
    F<FileInfoMessage, &FileInfoMessage::name>("name", "FileName"),
    F<FileInfoMessage, &FileInfoMessage::width>("width", "Width"),
    F<FileInfoMessage, &FileInfoMessage::height>("height", "Height"),
};
// videoId shares the legacy key "FilePath" with the uri of FileInfoMessage. They do not clash,
// because the cmd num picks the table before a key is looked up.
constexpr Field<PlayTimeMessage> kPlayTimeFields[] = {
    F<PlayTimeMessage, &PlayTimeMessage::playTime>("playTime", "Time"),
    F<PlayTimeMessage, &PlayTimeMessage::isInitiative>("isInitiative", "Initiative"),
    F<PlayTimeMessage, &PlayTimeMessage::videoId>("videoId", "FilePath"),
};
constexpr Field<PlayProgressMessage> kPlayProgressFields[] = {
    F<PlayProgressMessage, &PlayProgressMessage::progress>("progress", "Progress"),
};
constexpr Field<VolumeSettingMessage> kVolumeSettingFields[] = {
    F<VolumeSettingMessage, &VolumeSettingMessage::increment>("increment", "Increment"),
};
// One table serves 109 to 112, whose payloads look alike; only cmdNum tells a receiver which of
// the four has arrived.
constexpr Field<PlayStateMessage> kPlayStateFields[] = {
    F<PlayStateMessage, &PlayStateMessage::videoId>("videoId", "FilePath"),
};

// 102 has fields of its own although its neighbours 101, 103 and 104 are plain responses. Moving
// it into that row would lose the play time.
constexpr MessageEntry kAVFileEntries[] = {
    Nums({1}, kMessageCodec<FileInfoMessage, kFileInfoFields>),
    Nums({102}, kMessageCodec<PlayTimeMessage, kPlayTimeFields>),
    Nums({3}, kMessageCodec<PlayProgressMessage, kPlayProgressFields>),
    Nums({4}, kMessageCodec<VolumeSettingMessage, kVolumeSettingFields>),
    Nums({109, 110, 111, 112}, kMessageCodec<PlayStateMessage, kPlayStateFields>),
    Nums({6, 7, 8, 14, 15}, kHeaderOnly),
    Nums({101, 103, 104, 106, 107}, kResponse),
    Nums({113}, kCloseResponse),
    Nums({115}, kLcxServerResponse),
};

}  // namespace

constexpr Family kAVFileFamily = MakeFamily({8}, kAVFileEntries);

}  // namespace cmdcodec

std::shared_ptr<DataBuffer> AVFileMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                bool delimited)
{
    // DifferentProtocol calls WriteEnvelopeFamily itself when it serialises, so a step added in
    // this wrapper would not reach messages sent that way.
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kAVFileFamily, message, delimited);
}

std::shared_ptr<SDK_Message::MessageHeader> AVFileEnvelopeToMsg(const KavroMessage& envelope)
{
    // Received streams bypass this wrapper too: they are read through the overload that moves the
    // payload out of the envelope.
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kAVFileFamily, envelope);
}
