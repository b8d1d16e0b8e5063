// Family 5 converters. Every number is known in both directions: 1, 2, 5, 101,
// 104 and 105; the close (2) and view (105) requests are header-only and the
// answer to a view request (5) is a plain response.
#include "command/sdk_serialize/AirPlayConverter.h"

#include "command/messages/AirPlayMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_AirPlay;

namespace cmdcodec {
namespace {

// The legacy key starts with a small letter here, while the AVStream tables spell theirs
// "AuthorizeMode". JSON keys are case-sensitive, so the two must not be unified.
constexpr Field<BonjourRequestMessage> kBonjourRequestFields[] = {
    F<BonjourRequestMessage, &BonjourRequestMessage::authorizeMode>("authorizeMode", "authorizeMode"),
};
// The legacy keys cannot be derived by raising the first letter: airplayName would become
// "AirplayName", but the key is "AirPlayName".
constexpr Field<BonjourResponseMessage> kBonjourResponseFields[] = {
    F<BonjourResponseMessage, &BonjourResponseMessage::resultType>("resultType", "ResultType"),
    F<BonjourResponseMessage, &BonjourResponseMessage::failReason>("failReason", "FailReason"),
    F<BonjourResponseMessage, &BonjourResponseMessage::port>("port", "Port"),
    F<BonjourResponseMessage, &BonjourResponseMessage::airplayName>("airplayName", "AirPlayName"),
    F<BonjourResponseMessage, &BonjourResponseMessage::airplayTxt>("airplayTxt", "AirPlayTxt"),
    F<BonjourResponseMessage, &BonjourResponseMessage::airtunesName>("airtunesName", "AirTunesName"),
    F<BonjourResponseMessage, &BonjourResponseMessage::airtunesTxt>("airtunesTxt", "AirTunesTxt"),
};
constexpr Field<ConnectStateMessage> kConnectStateFields[] = {
    F<ConnectStateMessage, &ConnectStateMessage::type>("type", "Type"),
    F<ConnectStateMessage, &ConnectStateMessage::state>("state", "State"),
    F<ConnectStateMessage, &ConnectStateMessage::additionalInfo>("additionalInfo", "Message"),
};

// A low number does not mean a request in this family: 5 takes the response codec, while 105 is
// header-only.
constexpr MessageEntry kAirPlayEntries[] = {
    Nums({1}, kMessageCodec<BonjourRequestMessage, kBonjourRequestFields>),
    Nums({101}, kMessageCodec<BonjourResponseMessage, kBonjourResponseFields>),
    Nums({104}, kMessageCodec<ConnectStateMessage, kConnectStateFields>),
    Nums({2, 105}, kHeaderOnly),
    Nums({5}, kResponse),
};

}  // namespace

constexpr Family kAirPlayFamily = MakeFamily({5}, kAirPlayEntries);

}  // namespace cmdcodec

// The message does not stay as it was: the writer replaces its text with the styled JSON payload,
// so a text set beforehand is lost.
std::shared_ptr<DataBuffer> AirPlayMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                 bool delimited)
{
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kAirPlayFamily, message, delimited);
}

// A payload that does not parse still yields a message, with the header filled in, the payload as
// its text and its own fields at their defaults. A returned message is therefore no proof that the
// fields were read.
std::shared_ptr<SDK_Message::MessageHeader> AirPlayEnvelopeToMsg(const KavroMessage& envelope)
{
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kAirPlayFamily, envelope);
}
