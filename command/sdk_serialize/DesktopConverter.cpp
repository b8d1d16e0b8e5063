/*
 * Converts the messages of cmd type 4 to and from envelopes, with the legacy keys kept in the same
 * tables. The entry table picks a field table or a shared codec by cmd num, and the two functions
 * at the end run the shared writer and reader over it. Some rules are special to this family: an
 * address that depends on the answer's result, a key with a constant value, a response that is
 * read even from a damaged payload, and two messages that exist only in the envelope form.
 */
#include "command/sdk_serialize/DesktopConverter.h"

#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_Desktop;

namespace cmdcodec {
namespace {

constexpr Field<RDRequestMessage> kRDRequestFields[] = {
    F<RDRequestMessage, &RDRequestMessage::screenWidth>("screenWidth", "ScreenWidth"),
    F<RDRequestMessage, &RDRequestMessage::screenHeight>("screenHeight", "ScreenHeight"),
};
// The address is taken only from an accepting answer; the legacy form does
// not carry it.
constexpr Field<RDResponseMessage> kRDResponseFields[] = {
    F<RDResponseMessage, &RDResponseMessage::videoIp, kind::IpWhenAccepted>("videoIp"),
    F<RDResponseMessage, &RDResponseMessage::videoPort>("videoPort", "VideoPort"),
    F<RDResponseMessage, &RDResponseMessage::resultType>("resultType", "ResultType"),
    F<RDResponseMessage, &RDResponseMessage::failReason>("failReason", "FailReason"),
    F<RDResponseMessage, &RDResponseMessage::screenWidth>("screenWidth", "ScreenWidth"),
    F<RDResponseMessage, &RDResponseMessage::screenHeight>("screenHeight", "ScreenHeight"),
};
// The legacy key of clientIp is spelled "m_ClientIp", prefix included, and must match to the
// letter.
constexpr Field<CastStartMessage> kCastStartFields[] = {
    F<CastStartMessage, &CastStartMessage::port>("port", "HttpPort"),
    F<CastStartMessage, &CastStartMessage::clientIp>("clientIp", "m_ClientIp"),
};
constexpr Field<MarkStateMessage> kMarkStateFields[] = {
    F<MarkStateMessage, &MarkStateMessage::state>("state", "State"),
};
constexpr Field<MarkModeMessage> kMarkModeFields[] = {
    F<MarkModeMessage, &MarkModeMessage::mode>("mode", "Mode"),
    F<MarkModeMessage, &MarkModeMessage::penColor>("penColor", "Color"),
};
using StartSync = ScreenGroupStartDeskTopSyncMessage;
// Each row has a single key because 7 has no legacy form, as its Ways(kBoth, kNone) entry below
// says.
constexpr Field<StartSync> kStartSyncFields[] = {
    F<StartSync, &StartSync::clientIp, kind::IfPresent<kind::CText>>("clientIp"),
    F<StartSync, &StartSync::port, kind::IfPresent<kind::Int>>("port"),
    F<StartSync, &StartSync::deviceId, kind::IfPresent<kind::CText>>("deviceId"),
};
using NotifyStart = ScreenGroupNotifyStartMessage;
// The isOnlyToMain row is tied to no member. Its value is the constant false, so nothing stored in
// the message can change it.
constexpr Field<NotifyStart> kNotifyStartFields[] = {
    F<NotifyStart, &NotifyStart::videoIp, kind::IfPresent<kind::CText>>("videoIp"),
    F<NotifyStart, &NotifyStart::videoPort, kind::IfPresent<kind::Int>>("videoPort"),
    F<NotifyStart, &NotifyStart::deviceIdentifier, kind::IfPresent<kind::CText>>("deviceIdentifier"),
    F<NotifyStart, &NotifyStart::deviceName, kind::IfPresent<kind::CText>>("deviceName"),
    Fixed<NotifyStart, false>("isOnlyToMain"),
};

// 7 and 107 are closed to the legacy form in both directions, which fits their single-key tables.
// Opening a legacy direction for them would first need legacy keys in those tables.
constexpr MessageEntry kDesktopEntries[] = {
    Nums({1}, kMessageCodec<RDRequestMessage, kRDRequestFields>),
    // The parse's outcome is not checked: whatever the reader built is read.
    Nums({101}, kMessageCodec<RDResponseMessage, kRDResponseFields>).KeepPartial(),
    Nums({2}, kMessageCodec<CastStartMessage, kCastStartFields>),
    Nums({3, 4}, kHeaderOnly),
    Nums({103}, kCloseResponse),
    Nums({5}, kMessageCodec<MarkStateMessage, kMarkStateFields>),
    Nums({6}, kMessageCodec<MarkModeMessage, kMarkModeFields>),
    Nums({7}, kMessageCodec<StartSync, kStartSyncFields>).Ways(kBoth, kNone),
    Nums({107}, kMessageCodec<NotifyStart, kNotifyStartFields>).Ways(kBoth, kNone),
};

}  // namespace

constexpr Family kDesktopFamily = MakeFamily({4}, kDesktopEntries);

}  // namespace cmdcodec

std::shared_ptr<DataBuffer> DesktopMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                 bool delimited)
{
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kDesktopFamily, message, delimited);
}

// For a payload with a syntax error the cmd num matters: 101 keeps whatever was parsed before the
// error, while RDRequestMessage (1) keeps its default fields.
std::shared_ptr<SDK_Message::MessageHeader> DesktopEnvelopeToMsg(const KavroMessage& envelope)
{
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kDesktopFamily, envelope);
}
