#include "command/legacy/LegacyConverters.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "command/sdk_serialize/ConverterSupport.h"
#include "command/sdk_serialize/FieldTable.h"
#include "command/transport/PeerLog.h"
#include "platform/log/Logger.h"

using namespace cmdcodec;

namespace {

// The readable name of std::shared_ptr<class of `type`>, as the codec's texts
// print it.
std::string SharedPtrName(const std::type_info& type)
{
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string text = "std::shared_ptr<" + std::string(status == 0 && name ? name : type.name()) + ">";
    std::free(name);
    return text;
}

void Print(const char* format, const std::string& text)
{
    std::printf(format, text.c_str());
    std::fflush(stdout);
}

void PrintMessageEmpty(const std::type_info& type) { Print("message <%s> is empty", SharedPtrName(type)); }

const MessageCodec* CodecOf(const std::type_info& type)
{
    for (const MessageCodec* shared : {&kHeaderOnly, &kResponse, &kCloseResponse, &kLcxServerResponse})
        if (*shared->type == type)
            return shared;
    for (const Family* family :
         {&kSessionFamily, &kRemoteControlFamily, &kDesktopFamily, &kAirPlayFamily, &kAVStreamFamily, &kAVFileFamily,
          &kPictureFamily, &kWebRTCFamily, &kDocFileFamily, &kDesktopCastFamily, &kQuizFamily, &kMultiPictureFamily})
        if (const MessageCodec* codec = family->CodecOf(type))
            return codec;
    return nullptr;
}

// The class's message from the frame's header (timestamp 0, text "(type,
// num)" and the payload), its rows read when the payload parses.
MessagePtr ReadFrameAs(const MessageCodec& codec, const FramePtr& frame)
{
    auto message = codec.fromFrame(frame);
    Json::Value root;
    if (ParseFramePayload(frame, root)) {
        try {
            codec.read(root, *message, Codec::Legacy);
        } catch (const std::exception& e) {
            // JsonRead never throws; this only guards a kind that would.
            KSLOG_PEER(2) << "frame " << static_cast<int>(frame->cmdType) << "/" << static_cast<int>(frame->cmdNum)
                          << " not read: " << e.what();
        }
    }
    return message;
}

FramePtr WriteFrameAs(const MessageCodec& codec, const MessagePtr& message)
{
    if (!message || !codec.accepts(*message)) {
        PrintMessageEmpty(*codec.type);
        return {};
    }
    Json::Value root(Json::objectValue);
    codec.write(*message, root, Codec::Legacy);
    return MakeMessageFrame(message, root.toStyledString());
}

// The codec of the family's row for (type, num) in direction `way`, or null
// (printed) for a type or num without one.
const MessageCodec* SelectCodec(const Family& family, int type, int num, uint8_t way)
{
    if (!family.HasType(type)) {
        PrintCmdTypeError(type);
        return nullptr;
    }
    if (type == family.pingType)
        return &kHeaderOnly;
    const MessageEntry* entry = family.Find(num, way, Codec::Legacy);
    if (!entry) {
        PrintUnknownCmdNum(num);
        return nullptr;
    }
    return entry->codec;
}

MessagePtr DecodeFamily(const Family& family, const FramePtr& frame)
{
    if (!frame) {
        Print("frame <%s> is empty", SharedPtrName(typeid(SDK_Message::MessageFrame)));
        return {};
    }
    const MessageCodec* codec = SelectCodec(family, frame->cmdType, frame->cmdNum, kRead);
    return codec ? ReadFrameAs(*codec, frame) : nullptr;
}

FramePtr EncodeFamily(const Family& family, const MessagePtr& message)
{
    if (!message) {
        PrintMessageEmpty(typeid(SDK_Message::MessageHeader));
        return {};
    }
    const MessageCodec* codec = SelectCodec(family, message->cmdType, message->cmdNum, kWrite);
    return codec ? WriteFrameAs(*codec, message) : nullptr;
}

template <class C>
bool FrameToClass(const FramePtr& frame, std::shared_ptr<C>& out)
{
    if (!frame) {
        Print("failed convert to <%s>", SharedPtrName(typeid(C)));
        out.reset();
        return false;
    }
    out = std::static_pointer_cast<C>(ReadFrameAs(*CodecOf(typeid(C)), frame));
    return true;
}

template <class C>
FramePtr ClassToFrame(const std::shared_ptr<C>& message)
{
    return WriteFrameAs(*CodecOf(typeid(C)), message);
}

}  // namespace

bool ParseFramePayload(const FramePtr& frame, Json::Value& root)
{
    if (!frame || !frame->payload || frame->length <= 0)
        return false;
    return JsonRead::ParseText(frame->payload.get(), static_cast<size_t>(frame->length), root);
}

FramePtr MakeMessageFrame(const MessagePtr& message, const std::string& payload)
{
    auto frame = std::make_shared<SDK_Message::MessageFrame>();
    frame->length = static_cast<int32_t>(payload.size());
    if (message) {
        frame->version = message->version;
        frame->sequence = message->sequence;
        frame->cmdType = message->cmdType;
        frame->cmdNum = message->cmdNum;
    }
    if (!payload.empty()) {
        frame->payload.reset(new char[payload.size()]);
        payload.copy(frame->payload.get(), payload.size());
    }
    if (message) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "(%d, %d)", static_cast<int>(message->cmdType),
                      static_cast<int>(message->cmdNum));
        message->text += prefix;
        message->text += payload;
    }
    return frame;
}

#define TQST_FAMILY_CONVERTERS(Name, Table)                                                          \
    MessagePtr Name##FrameToMsg(const FramePtr& frame) { return DecodeFamily(Table, frame); }       \
    FramePtr Name##MsgToFrame(const MessagePtr& message) { return EncodeFamily(Table, message); }
TQST_FAMILY_CONVERTERS(Session, kSessionFamily)
TQST_FAMILY_CONVERTERS(Control, kRemoteControlFamily)
TQST_FAMILY_CONVERTERS(Desktop, kDesktopFamily)
TQST_FAMILY_CONVERTERS(AirPlay, kAirPlayFamily)
TQST_FAMILY_CONVERTERS(AVStream, kAVStreamFamily)
TQST_FAMILY_CONVERTERS(AVFile, kAVFileFamily)
TQST_FAMILY_CONVERTERS(Picture, kPictureFamily)
TQST_FAMILY_CONVERTERS(WebRTC, kWebRTCFamily)
TQST_FAMILY_CONVERTERS(DocFile, kDocFileFamily)
TQST_FAMILY_CONVERTERS(DesktopCast, kDesktopCastFamily)
TQST_FAMILY_CONVERTERS(Quiz, kQuizFamily)
TQST_FAMILY_CONVERTERS(MultiPicture, kMultiPictureFamily)

// The classes declared one by one in the header.
#define TQST_EACH_CLASS(X)                             \
    X(SDK_Message, MessageHeader)                      \
    X(SDK_Message, ResponseMessage)                    \
    X(SDK_Message, CloseResponseMessage)               \
    X(SDK_Message, LcxServerResponseMessage)           \
    X(SDK_Session, ConnectRequestMessage)              \
    X(SDK_Session, ConnectResponseMessage)             \
    X(SDK_Session, FullScreenMessage)                  \
    X(SDK_Session, DisplayCountMessage)                \
    X(SDK_Session, ScreenLockMessage)                  \
    X(SDK_Session, ModifyNameMessage)                  \
    X(SDK_Session, UndefinedMessage)                   \
    X(SDK_Session, ControlGrantMessage)                \
    X(SDK_Session, DeviceReportMessage)                \
    X(SDK_Session, DeviceRequestMessage)               \
    X(SDK_Session, MouseStateMessage)                  \
    X(SDK_Session, LockModeChangeMessage)              \
    X(SDK_Session, FlexibleMessage)                    \
    X(SDK_Control, ControlRequestMessage)              \
    X(SDK_Control, KeyBoardTextMessage)                \
    X(SDK_Control, CoordinateMessage)                  \
    X(SDK_Control, TouchMessage)                       \
    X(SDK_Control, CursorMoveMessage)                  \
    X(SDK_Control, VolumeControlMessage)               \
    X(SDK_Control, FunctionKeyMessage)                 \
    X(SDK_Control, SocketPortMessage)                  \
    X(SDK_WebRTC, WebRTCStartMessage)                  \
    X(SDK_WebRTC, SdpDescriptionMessage)               \
    X(SDK_WebRTC, SdpCandidateMessage)                 \
    X(SDK_WebRTC, RendererSizeMessage)                 \
    X(SDK_Picture, PictrueUrlMessage)                  \
    X(SDK_Picture, DLResultMessage)                    \
    X(SDK_Picture, PictrueScaleMessage)                \
    X(SDK_Picture, PictrueRotateMessage)               \
    X(SDK_Desktop, RDRequestMessage)                   \
    X(SDK_Desktop, CastStartMessage)                   \
    X(SDK_Desktop, MarkStateMessage)                   \
    X(SDK_Desktop, MarkModeMessage)                    \
    X(SDK_Desktop, RDResponseMessage)                  \
    X(SDK_AirPlay, BonjourRequestMessage)              \
    X(SDK_AirPlay, BonjourResponseMessage)             \
    X(SDK_AirPlay, ConnectStateMessage)                \
    X(SDK_AVStream, DisplayModeMessage)                \
    X(SDK_AVStream, DisplayDirectionMessage)           \
    X(SDK_AVStream, TouchRequestMessage)               \
    X(SDK_AVStream, RatioRequestMessage)               \
    X(SDK_AVStream, PptStatusMessage)                  \
    X(SDK_AVStream, PreviewDisplayModeMessage)         \
    X(SDK_AVStream, MediaPortMessage)                  \
    X(SDK_AVStream, DisplaySizeMessage)                \
    X(SDK_AVStream, TouchbackPortMessage)              \
    X(SDK_AVStream, PptOperateMessage)                 \
    X(SDK_AVFile, FileInfoMessage)                     \
    X(SDK_AVFile, PlayProgressMessage)                 \
    X(SDK_AVFile, VolumeSettingMessage)                \
    X(SDK_AVFile, PlayTimeMessage)                     \
    X(SDK_AVFile, PlayStateMessage)                    \
    X(SDK_DocFile, DLRequestMessage)                   \
    X(SDK_DocFile, DLFileTransferMessage)              \
    X(SDK_DesktopCast, DesktopCastMessage)             \
    X(SDK_Quiz, ResultSubmitMessage)                   \
    X(SDK_Quiz, ModeStateChangeMessage)                \
    X(SDK_Quiz, ResultAnnounceMessage)                 \
    X(SDK_Quiz, StuSelectResultMessage)                \
    X(SDK_MultiPicture, UploadRequestMessage)          \
    X(SDK_MultiPicture, CountResponseMessage)          \
    X(SDK_MultiPicture, UploadResponseMessage)         \
    X(SDK_MultiPicture, DownloadResponseMessage)
#define TQST_DEFINE_FRAME_TO(Ns, Class) \
    bool FrameTo##Class(const FramePtr& frame, std::shared_ptr<Ns::Class>& out) { return FrameToClass(frame, out); }
#define TQST_DEFINE_TO_FRAME(Ns, Class) \
    FramePtr Class##ToFrame(const std::shared_ptr<Ns::Class>& message) { return ClassToFrame(message); }
#define TQST_DEFINE_CLASS_CONVERTERS(Ns, Class) TQST_DEFINE_FRAME_TO(Ns, Class) TQST_DEFINE_TO_FRAME(Ns, Class)
TQST_EACH_CLASS(TQST_DEFINE_CLASS_CONVERTERS)
TQST_DEFINE_FRAME_TO(SDK_AVStream, ViewClientMessage)
