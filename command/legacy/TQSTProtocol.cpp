/*
 * Turns messages into legacy frames and received bytes back into messages, picking the converter
 * by cmd type from one table. Sending runs from MsgToFrame through the payload limit to
 * EncodeMessageFrame; receiving runs from the key's ProtocolProcessor through FrameToMsg. The
 * state that outlives a call sits in that processor, so Release belongs at the end of a
 * connection: a later stream under the same key would otherwise continue the old, half-read frame.
 */
#include "command/legacy/TQSTProtocol.h"

#include <cstdio>

#include "command/legacy/LegacyConverters.h"
#include "command/legacy/ProtocolProcessor.h"
#include "command/sdk_serialize/ConverterSupport.h"
#include "command/transport/PeerLog.h"
#include "platform/log/Logger.h"

namespace {

// Both pointers are called without a null check, so a table row needs a converter for each
// direction.
struct LegacyFamily {
    int cmdType;
    std::shared_ptr<SDK_Message::MessageHeader> (*decode)(const std::shared_ptr<SDK_Message::MessageFrame>&);
    std::shared_ptr<SDK_Message::MessageFrame> (*encode)(const std::shared_ptr<SDK_Message::MessageHeader>&);
};

// Screen groups (19) and file shares (20) have no legacy form.
const LegacyFamily kLegacyFamilies[] = {
    {0, SessionFrameToMsg, SessionMsgToFrame},
    {1, SessionFrameToMsg, SessionMsgToFrame},
    {3, ControlFrameToMsg, ControlMsgToFrame},
    {4, DesktopFrameToMsg, DesktopMsgToFrame},
    {5, AirPlayFrameToMsg, AirPlayMsgToFrame},
    {6, AVStreamFrameToMsg, AVStreamMsgToFrame},
    {7, AVStreamFrameToMsg, AVStreamMsgToFrame},
    {8, AVFileFrameToMsg, AVFileMsgToFrame},
    {9, PictureFrameToMsg, PictureMsgToFrame},
    {10, WebRTCFrameToMsg, WebRTCMsgToFrame},
    {11, DocFileFrameToMsg, DocFileMsgToFrame},
    {12, DesktopCastFrameToMsg, DesktopCastMsgToFrame},
    {13, QuizFrameToMsg, QuizMsgToFrame},
    {14, MultiPictureFrameToMsg, MultiPictureMsgToFrame},
};

// Scans the rows in order and returns the first match, a pointer into the static table that nobody
// frees. Type 19, for example, matches no row, is printed and gives null.
const LegacyFamily* FindFamily(int cmdType)
{
    for (const auto& f : kLegacyFamilies)
        if (f.cmdType == cmdType)
            return &f;
    cmdcodec::PrintUnknownCmdType(cmdType);
    return nullptr;
}

}  // namespace

std::shared_ptr<DataBuffer> TQSTProtocol::Serialize(const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    auto frame = MsgToFrame(message);
    if (!frame)
        return {};
    // The decoder drops a longer payload; a frame it cannot read is not sent.
    if (frame->length > SDK_Message::kMaxFramePayloadBytes) {
        // The limit counts the payload without the header: 32766 bytes still go out, 32767 end
        // here.
        std::printf("frame payload too long: %d\n", frame->length);
        std::fflush(stdout);
        return {};
    }
    return SDK_Message::EncodeMessageFrame(frame);
}

std::list<std::shared_ptr<SDK_Message::MessageHeader>> TQSTProtocol::Deserialize(
    const std::string& key, const std::shared_ptr<DataBuffer>& buffer, bool* streamBroken)
{
    auto processor = SDK_Message::GetProtocolProcessor(key);
    bool broken = false;
    std::list<std::shared_ptr<SDK_Message::MessageHeader>> messages;
    // Decode runs once, before the first pass, so frames completed ahead of a broken length are
    // still converted.
    for (const auto& frame : processor->Decode(buffer, &broken)) {
        try {
            // A null message is left out, so the list can be shorter than the number of frames.
            if (auto message = FrameToMsg(frame))
                messages.push_back(std::move(message));
        } catch (const std::exception& e) {
            // A converter must not take the network thread down with it.
            KSLOG_PEER(3) << "frame " << static_cast<int>(frame->cmdType) << "/" << static_cast<int>(frame->cmdNum)
                          << " not decoded: " << e.what();
        }
    }
    // Also writes false after an intact call, clearing an older value.
    if (streamBroken)
        *streamBroken = broken;
    return messages;
}

void TQSTProtocol::Release(const std::string& key) { SDK_Message::ReleaseProtocolProcessor(key); }

std::shared_ptr<SDK_Message::MessageHeader> TQSTProtocol::FrameToMsg(const std::shared_ptr<SDK_Message::MessageFrame>& frame)
{
    if (!frame)
        return {};
    const LegacyFamily* family = FindFamily(frame->cmdType);
    return family ? family->decode(frame) : nullptr;
}

std::shared_ptr<SDK_Message::MessageFrame> TQSTProtocol::MsgToFrame(const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    if (!message)
        return {};
    const LegacyFamily* family = FindFamily(message->cmdType);
    return family ? family->encode(message) : nullptr;
}
