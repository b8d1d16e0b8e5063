/*
 * Converts screen-group messages, command type 19, to and from envelopes. Field tables map members
 * to keys, the entry table picks a codec by command number, and the two functions at the end pass
 * the resulting family to the shared writer or reader. Numbers 1 and 104 have no field table
 * because they carry nothing beyond the header.
 */
#include "command/sdk_serialize/ScreenGroupConverter.h"

#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_ScreenGroup;

namespace cmdcodec {
namespace {

// The legacy frame codec has no screen-group family: envelope keys only.
constexpr Field<SGCloseShareRequestMessage> kCloseShareRequestFields[] = {
    F<SGCloseShareRequestMessage, &SGCloseShareRequestMessage::sessionId>("sessionId"),
    F<SGCloseShareRequestMessage, &SGCloseShareRequestMessage::audioDeviceId>("audioDeviceId"),
    F<SGCloseShareRequestMessage, &SGCloseShareRequestMessage::videoDeviceId>("videoDeviceId"),
};
// The class's own resultType and failReason, not the inherited ones.
constexpr Field<SGStartShareResponseMessage> kStartShareResponseFields[] = {
    F<SGStartShareResponseMessage, &SGStartShareResponseMessage::resultType>("resultType"),
    F<SGStartShareResponseMessage, &SGStartShareResponseMessage::videoPort>("videoPort"),
    F<SGStartShareResponseMessage, &SGStartShareResponseMessage::failReason>("failReason"),
};
// Has its own table because the message is a separate class; the remote-control and WebRTC
// families use the shared kCloseResponse for their 102.
constexpr Field<SGCloseShareResponseMessage> kCloseShareResponseFields[] = {
    F<SGCloseShareResponseMessage, &SGCloseShareResponseMessage::type>("type"),
};
constexpr Field<SGStartRemoteRequestMessage> kStartRemoteRequestFields[] = {
    F<SGStartRemoteRequestMessage, &SGStartRemoteRequestMessage::port>("port"),
};

// Numbers 100 apart do not share a layout here: 1 is a bare header while 101 has three fields, and
// 2 has three while 102 has one.
constexpr MessageEntry kScreenGroupEntries[] = {
    Nums({1, 104}, kHeaderOnly),
    Nums({2}, kMessageCodec<SGCloseShareRequestMessage, kCloseShareRequestFields>),
    Nums({101}, kMessageCodec<SGStartShareResponseMessage, kStartShareResponseFields>),
    Nums({102}, kMessageCodec<SGCloseShareResponseMessage, kCloseShareResponseFields>),
    Nums({103}, kMessageCodec<SGStartRemoteRequestMessage, kStartRemoteRequestFields>),
};

}  // namespace

constexpr Family kScreenGroupFamily = MakeFamily({19}, kScreenGroupEntries);

}  // namespace cmdcodec

std::shared_ptr<DataBuffer> ScreenGroupMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                     bool delimited)
{
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kScreenGroupFamily, message, delimited);
}

// A decoded 2 is an SGCloseShareRequestMessage behind the header pointer.
std::shared_ptr<SDK_Message::MessageHeader> ScreenGroupEnvelopeToMsg(const KavroMessage& envelope)
{
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kScreenGroupFamily, envelope);
}
