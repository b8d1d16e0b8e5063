// Builders of cmd type 5 (AirPlay). Only the view request has a caller (the
// invitation of a sender whose device type projects through AirPlay).
#include "command/messages/AirPlayMessages.h"
#include "command/messages/CmdType.h"
#include "command/sdk_serialize/BuilderSupport.h"
#include "command/sdk_serialize/ProtocolManager.h"

using builder::Finish;
using builder::NewMessage;
using namespace SDK_AirPlay;
using SDK_Message::MessageHeader;
using SDK_Message::ResponseMessage;

// A constexpr at namespace scope has internal linkage, so other source files can define their own
// kFamily with another value. Joining such files into one translation unit would make the names
// clash.
constexpr int kFamily = static_cast<int>(CmdType::AirPlay);

std::shared_ptr<DataBuffer> ProtocolManager::AirplayConfigRequest(int sequence, int authorizeMode)
{
    auto m = NewMessage<BonjourRequestMessage>(kFamily, 1, sequence);
    m->authorizeMode = authorizeMode;
    return Finish(m);
}

// Reply 101 to the config request 1. The four strings in a row share one type, so swapping a name
// with a txt argument compiles and would send them in the wrong fields.
std::shared_ptr<DataBuffer> ProtocolManager::AirplayConfigResponse(int sequence, int resultType, int port,
                                                                   std::string airplayName, std::string airplayTxt,
                                                                   std::string airtunesName, std::string airtunesTxt)
{
    auto m = NewMessage<BonjourResponseMessage>(kFamily, 101, sequence);
    m->resultType = resultType;
    m->port = port;
    m->airplayName = std::move(airplayName);
    m->airplayTxt = std::move(airplayTxt);
    m->airtunesName = std::move(airtunesName);
    m->airtunesTxt = std::move(airtunesTxt);
    return Finish(m);
}

// Carries no data beyond the header, so a plain MessageHeader is enough and the sequence is the
// only input.
std::shared_ptr<DataBuffer> ProtocolManager::AirplayCloseRequest(int sequence)
{
    return Finish(NewMessage<MessageHeader>(kFamily, 2, sequence));
}

std::shared_ptr<DataBuffer> ProtocolManager::AirplayStatusResponse(int sequence, int state, std::string additionalInfo,
                                                                   int type)
{
    auto m = NewMessage<ConnectStateMessage>(kFamily, 104, sequence);
    m->state = state;
    m->additionalInfo = std::move(additionalInfo);
    // A value supplied by the caller, separate from cmd type 5, which NewMessage receives as
    // kFamily.
    m->type = type;
    return Finish(m);
}

// The view pair is numbered in reverse: the request is 105 and the response 5, while config uses 1
// for the request and 101 for the response.
std::shared_ptr<DataBuffer> ProtocolManager::AirplayViewRequest(int sequence)
{
    return Finish(NewMessage<MessageHeader>(kFamily, 105, sequence));
}

// Takes no reason text, so a refusal reaches the peer as a result code alone.
std::shared_ptr<DataBuffer> ProtocolManager::AirplayViewResponse(int sequence, int resultType)
{
    auto m = NewMessage<ResponseMessage>(kFamily, 5, sequence);
    m->resultType = resultType;
    return Finish(m);
}
