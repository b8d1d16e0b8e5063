// Builders of cmd type 8 (AVFile). Nothing in the receiver calls them; they
// serve any caller that speaks the family.
#include "command/messages/AVFileMessages.h"
#include "command/messages/CmdType.h"
#include "command/sdk_serialize/BuilderSupport.h"
#include "command/sdk_serialize/ProtocolManager.h"

using builder::Finish;
using builder::NewMessage;
using namespace SDK_AVFile;
using SDK_Message::CloseResponseMessage;
using SDK_Message::LcxServerResponseMessage;
using SDK_Message::MessageHeader;
using SDK_Message::ResponseMessage;

// The cast gives the plain int that every builder here hands to NewMessage, so the family is
// decided in this one place.
constexpr int kFamily = static_cast<int>(CmdType::AVFile);

namespace {
// Numbers 6, 7, 8, 14 and 15 come through here because they have no fields of their own. Adding a
// field to one of them means giving it a message class and its own body.
std::shared_ptr<DataBuffer> HeaderOnly(int cmdNum, int sequence)
{
    // MessageHeader itself is enough, since family, cmd num and sequence are all the caller has to
    // supply.
    return Finish(NewMessage<MessageHeader>(kFamily, cmdNum, sequence));
}

// Common body of the replies 101, 103, 104, 106 and 107, each the number of its request plus 100:
// volume is 4 and its reply 104.
std::shared_ptr<DataBuffer> Response(int cmdNum, int sequence, int result, std::string reason)
{
    auto m = NewMessage<ResponseMessage>(kFamily, cmdNum, sequence);
    m->resultType = result;
    // reason is this function's own copy, so moving it spares a second one; it must not be read
    // after this line.
    m->failReason = std::move(reason);
    return Finish(m);
}

// Numbers 109 to 112 share this body, so the cmd num is what separates end, error, paused and
// playing for one videoId.
std::shared_ptr<DataBuffer> PlayState(int cmdNum, int sequence, std::string videoId)
{
    auto m = NewMessage<PlayStateMessage>(kFamily, cmdNum, sequence);
    m->videoId = std::move(videoId);
    return Finish(m);
}
}  // namespace

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaFileUrlRequest(int sequence, int port, std::string uri, int type,
                                                                       std::string name, int width, int height)
{
    // Fields are set by name because the argument order differs from the class; positional
    // initialisation in argument order would fill the wrong ones.
    auto m = NewMessage<FileInfoMessage>(kFamily, 1, sequence);
    m->port = port;
    m->uri = std::move(uri);
    m->type = type;
    m->name = std::move(name);
    m->width = width;
    m->height = height;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaFileUrlResponse(int sequence, int result, std::string reason)
{
    return Response(101, sequence, result, std::move(reason));
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFilePlaytimeResponse(int sequence, int playTime, int isInitiative,
                                                                    std::string videoId)
{
    auto m = NewMessage<PlayTimeMessage>(kFamily, 102, sequence);
    m->playTime = playTime;
    // Copied as an int, so 2 stays 2 and is not reduced to 1.
    m->isInitiative = isInitiative;
    m->videoId = std::move(videoId);
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFileProgressSetRequest(int sequence, double progress)
{
    auto m = NewMessage<PlayProgressMessage>(kFamily, 3, sequence);
    m->progress = progress;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFileProgressSetResponse(int sequence, int result, std::string reason)
{
    return Response(103, sequence, result, std::move(reason));
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaVolumeSetRequest(int sequence, int increment)
{
    auto m = NewMessage<VolumeSettingMessage>(kFamily, 4, sequence);
    // The sign is kept, so -5 is stored as -5; no running volume is held here.
    m->increment = increment;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaVolumeSetResponse(int sequence, int result, std::string reason)
{
    return Response(104, sequence, result, std::move(reason));
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaPauseSetRequest(int sequence) { return HeaderOnly(6, sequence); }

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaPauseSetResponse(int sequence, int result, std::string reason)
{
    return Response(106, sequence, result, std::move(reason));
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaStartPlayRequest(int sequence) { return HeaderOnly(7, sequence); }

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaStartPlayResponse(int sequence, int result, std::string reason)
{
    return Response(107, sequence, result, std::move(reason));
}

// The plus 100 pattern stops here: no builder sends 108, and the quit reply is 113.
std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaQuitPlayRequest(int sequence) { return HeaderOnly(8, sequence); }

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaPlayEndResponse(int sequence, std::string videoId)
{
    return PlayState(109, sequence, std::move(videoId));
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaPlayErrorResponse(int sequence, std::string videoId)
{
    return PlayState(110, sequence, std::move(videoId));
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaPlayPausedResponse(int sequence, std::string videoId)
{
    return PlayState(111, sequence, std::move(videoId));
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaPlayIngResponse(int sequence, std::string videoId)
{
    return PlayState(112, sequence, std::move(videoId));
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaPlayQuitResponse(int sequence, int type)
{
    // Quit uses the close message with an int type, so it bypasses PlayState and has no videoId.
    auto m = NewMessage<CloseResponseMessage>(kFamily, 113, sequence);
    m->type = type;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaChangeUrlRequest(int sequence) { return HeaderOnly(14, sequence); }

// Answered by 115, again the request number plus 100.
std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaLcxServerRequest(int sequence) { return HeaderOnly(15, sequence); }

std::shared_ptr<DataBuffer> ProtocolManager::AVFileMediaLcxServerResponse(int sequence, std::string serverIp,
                                                                          int serverPort)
{
    auto m = NewMessage<LcxServerResponseMessage>(kFamily, 115, sequence);
    m->lcxServerIp = std::move(serverIp);
    m->lcxServerPort = serverPort;
    return Finish(m);
}
