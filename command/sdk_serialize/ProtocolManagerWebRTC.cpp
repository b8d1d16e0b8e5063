// Builders of cmd type 10 (WebRTC signalling). Nothing in the receiver calls
// them. SDP texts and candidate lines are carried unchanged.
#include "command/messages/CmdType.h"
#include "command/messages/WebRTCMessages.h"
#include "command/sdk_serialize/BuilderSupport.h"
#include "command/sdk_serialize/ProtocolManager.h"

using builder::Finish;
using builder::NewMessage;
using namespace SDK_WebRTC;
using SDK_Message::CloseResponseMessage;
using SDK_Message::MessageHeader;
using SDK_Message::ResponseMessage;

// Type 10, named once so that the helpers and builders below cannot disagree on it. A constexpr at
// namespace scope has internal linkage, so the name stays private to this source file.
constexpr int kFamily = static_cast<int>(CmdType::WebRTC);

namespace {
// Unlike builder::HeaderOnly, which takes the command type first, this one adds kFamily itself.
// The using-declarations above leave the other one out, so an unqualified call here means this
// two-argument form.
std::shared_ptr<DataBuffer> HeaderOnly(int cmdNum, int sequence)
{
    return Finish(NewMessage<MessageHeader>(kFamily, cmdNum, sequence));
}

// Request and response have the same body, so cmdNum, 3 or 103, is what separates them.
std::shared_ptr<DataBuffer> SdpDesc(int cmdNum, int sequence, int type, std::string sdp)
{
    auto m = NewMessage<SdpDescriptionMessage>(kFamily, cmdNum, sequence);
    m->type = type;
    m->sdp = std::move(sdp);
    return Finish(m);
}

// Serves 4 and 104 in the same way. In WebRTC, sdpMid and sdpMLineIndex name the media section a
// candidate belongs to, so the three values must come from the same candidate.
std::shared_ptr<DataBuffer> Candidate(int cmdNum, int sequence, std::string sdpMid, int sdpMLineIndex,
                                      std::string candidate)
{
    auto m = NewMessage<SdpCandidateMessage>(kFamily, cmdNum, sequence);
    m->sdpMid = std::move(sdpMid);
    m->sdpMLineIndex = sdpMLineIndex;
    m->candidate = std::move(candidate);
    return Finish(m);
}
}  // namespace

std::shared_ptr<DataBuffer> ProtocolManager::WebRTCStartRequest(int sequence, int displayMode, int authorizeMode)
{
    auto m = NewMessage<WebRTCStartMessage>(kFamily, 1, sequence);
    m->displayMode = displayMode;
    m->authorizeMode = authorizeMode;
    return Finish(m);
}

// The general ResponseMessage is enough, as the reply holds just a result and a reason.
std::shared_ptr<DataBuffer> ProtocolManager::WebRTCStartResponse(int sequence, int resultType, std::string failReason)
{
    auto m = NewMessage<ResponseMessage>(kFamily, 101, sequence);
    m->resultType = resultType;
    m->failReason = std::move(failReason);
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::WebRTCQuitRequest(int sequence) { return HeaderOnly(2, sequence); }

// Request 2 is a bare header, but this reply carries a type and so cannot go through HeaderOnly.
std::shared_ptr<DataBuffer> ProtocolManager::WebRTCQuitResponse(int sequence, int type)
{
    auto m = NewMessage<CloseResponseMessage>(kFamily, 102, sequence);
    m->type = type;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::WebRTCSdpDescRequest(int sequence, int type, std::string sdp)
{
    return SdpDesc(3, sequence, type, std::move(sdp));
}

std::shared_ptr<DataBuffer> ProtocolManager::WebRTCSdpDescResponse(int sequence, int type, std::string sdp)
{
    return SdpDesc(103, sequence, type, std::move(sdp));
}

// With sequence 7 this gives a message of type 10, number 4, sequence 7.
std::shared_ptr<DataBuffer> ProtocolManager::WebRTCCandidateRequest(int sequence, std::string sdpMid,
                                                                    int sdpMLineIndex, std::string candidate)
{
    return Candidate(4, sequence, std::move(sdpMid), sdpMLineIndex, std::move(candidate));
}

std::shared_ptr<DataBuffer> ProtocolManager::WebRTCCandidateResponse(int sequence, std::string sdpMid,
                                                                     int sdpMLineIndex, std::string candidate)
{
    return Candidate(104, sequence, std::move(sdpMid), sdpMLineIndex, std::move(candidate));
}

std::shared_ptr<DataBuffer> ProtocolManager::WebRTCRendererSizeReport(int sequence, int screenWidth, int screenHeight)
{
    auto m = NewMessage<RendererSizeMessage>(kFamily, 105, sequence);
    m->screenWidth = screenWidth;
    m->screenHeight = screenHeight;
    return Finish(m);
}

// The refusal has the low number, 6, and the request below has 106, the reverse of the other pairs
// here. Swapping them to fit the pattern would make each read as the other.
std::shared_ptr<DataBuffer> ProtocolManager::WebRTCViewRefused(int sequence) { return HeaderOnly(6, sequence); }

std::shared_ptr<DataBuffer> ProtocolManager::WebRTCViewRequest(int sequence) { return HeaderOnly(106, sequence); }
