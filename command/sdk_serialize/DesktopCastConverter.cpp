// Family 12 converters: one class for the request (101) and the response (1).
// The whole cmd num is compared: 257 is not 1, although its low byte is.
#include "command/sdk_serialize/DesktopCastConverter.h"

#include "command/messages/DesktopCastMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_DesktopCast;

namespace cmdcodec {
namespace {

// Request and response share these rows, so a key added here goes into both 101 and 1. Here both
// forms use the same key names.
constexpr Field<DesktopCastMessage> kDesktopCastFields[] = {
    F<DesktopCastMessage, &DesktopCastMessage::isCasting>("isCasting", "isCasting"),
    F<DesktopCastMessage, &DesktopCastMessage::roomId>("roomId", "roomId"),
    F<DesktopCastMessage, &DesktopCastMessage::ip>("ip", "ip"),
    F<DesktopCastMessage, &DesktopCastMessage::port>("port", "port"),
    F<DesktopCastMessage, &DesktopCastMessage::count>("count", "count"),
};

constexpr MessageEntry kDesktopCastEntries[] = {
    Nums({1, 101}, kMessageCodec<DesktopCastMessage, kDesktopCastFields>),
};

}  // namespace

constexpr Family kDesktopCastFamily = MakeFamily({12}, kDesktopCastEntries);

}  // namespace cmdcodec

// A cmd num other than 1 or 101 is reported on stdout, whereas a message of the wrong class is
// dropped without a word.
std::shared_ptr<DataBuffer> DesktopCastMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                     bool delimited)
{
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kDesktopCastFamily, message, delimited);
}

// Because the envelope is const, its payload is copied into the message's text. The overload that
// takes an rvalue moves it instead and suits an envelope that is no longer needed.
std::shared_ptr<SDK_Message::MessageHeader> DesktopCastEnvelopeToMsg(const KavroMessage& envelope)
{
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kDesktopCastFamily, envelope);
}
