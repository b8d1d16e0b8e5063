// Family 10 converters. Known numbers: 1, 2, 3, 4, 6 and 101 to 106; 5 belongs
// to no message. 106 is the header-only view request, not a relay-server
// answer.
#include "command/sdk_serialize/WebRTCConverter.h"

#include "command/messages/WebRTCMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"

using namespace SDK_WebRTC;

namespace cmdcodec {
namespace {

// The envelope and legacy keys are the same here; in this family they differ only for the renderer
// size.
constexpr Field<WebRTCStartMessage> kStartFields[] = {
    F<WebRTCStartMessage, &WebRTCStartMessage::displayMode>("displayMode", "displayMode"),
    F<WebRTCStartMessage, &WebRTCStartMessage::authorizeMode>("authorizeMode", "authorizeMode"),
};
// Used for both 3 and 103, so a key changed here changes the request and the response together.
constexpr Field<SdpDescriptionMessage> kDescriptionFields[] = {
    F<SdpDescriptionMessage, &SdpDescriptionMessage::type>("type", "type"),
    F<SdpDescriptionMessage, &SdpDescriptionMessage::sdp>("sdp", "sdp"),
};
constexpr Field<SdpCandidateMessage> kCandidateFields[] = {
    F<SdpCandidateMessage, &SdpCandidateMessage::sdpMid>("sdpMid", "sdpMid"),
    F<SdpCandidateMessage, &SdpCandidateMessage::sdpMLineIndex>("sdpMLineIndex", "sdpMLineIndex"),
    F<SdpCandidateMessage, &SdpCandidateMessage::candidate>("candidate", "candidate"),
};
// A width of 1920 is "screenWidth": 1920 in an envelope but "rendererWidth": 1920 in a legacy
// frame, so the two keys must not be merged.
constexpr Field<RendererSizeMessage> kRendererSizeFields[] = {
    F<RendererSizeMessage, &RendererSizeMessage::screenWidth>("screenWidth", "rendererWidth"),
    F<RendererSizeMessage, &RendererSizeMessage::screenHeight>("screenHeight", "rendererHeight"),
};

// Descriptions and candidates use one layout for both directions. 101 and 102 rely on the shared
// codecs, which go with the ResponseMessage and CloseResponseMessage that ProtocolManager builds
// for them.
constexpr MessageEntry kWebRTCEntries[] = {
    Nums({1}, kMessageCodec<WebRTCStartMessage, kStartFields>),
    Nums({3, 103}, kMessageCodec<SdpDescriptionMessage, kDescriptionFields>),
    Nums({4, 104}, kMessageCodec<SdpCandidateMessage, kCandidateFields>),
    Nums({105}, kMessageCodec<RendererSizeMessage, kRendererSizeFields>),
    Nums({2, 6, 106}, kHeaderOnly),
    Nums({101}, kResponse),
    Nums({102}, kCloseResponse),
};

}  // namespace

// Ties the entries to command type 10, the value of kFamily in the WebRTC builders.
constexpr Family kWebRTCFamily = MakeFamily({10}, kWebRTCEntries);

}  // namespace cmdcodec

// The message must be of the class listed for its number, such as SdpCandidateMessage for 4.
std::shared_ptr<DataBuffer> WebRTCMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                bool delimited)
{
    return cmdcodec::WriteEnvelopeFamily(cmdcodec::kWebRTCFamily, message, delimited);
}

// Both 3 and 103 come back as an SdpDescriptionMessage, so the header's number is needed to tell
// an offer of a description from its reply.
std::shared_ptr<SDK_Message::MessageHeader> WebRTCEnvelopeToMsg(const KavroMessage& envelope)
{
    return cmdcodec::ReadEnvelopeFamily(cmdcodec::kWebRTCFamily, envelope);
}
