// The legacy frame codec's converters: one decoder and one encoder per
// family, the header-only and reply converters, and one pair per message
// class, all thin entries over the family's field table (legacy column).
//
// Every converter runs on the caller's thread and keeps no state; the encoders
// append "(type, num)" and the payload to the message's text. Refusals are
// printed to stdout without a line end and give an empty result.
#pragma once

#include <memory>
#include <string>

#include <json/json.h>

#include "cmdhub_export.h"
#include "command/messages/AVFileMessages.h"
#include "command/messages/AVStreamMessages.h"
#include "command/messages/AirPlayMessages.h"
#include "command/messages/DesktopCastMessages.h"
#include "command/messages/DesktopMessages.h"
#include "command/messages/DocFileMessages.h"
#include "command/messages/MessageHeader.h"
#include "command/messages/MultiPictureMessages.h"
#include "command/messages/PictureMessages.h"
#include "command/messages/QuizMessages.h"
#include "command/messages/RemoteControlMessages.h"
#include "command/messages/SessionMessages.h"
#include "command/messages/WebRTCMessages.h"

using MessagePtr = std::shared_ptr<SDK_Message::MessageHeader>;
using FramePtr = std::shared_ptr<SDK_Message::MessageFrame>;

// True when the frame and its payload exist and the payload parses (the
// parsed value is left in root).
CMDHUB_EXPORT bool ParseFramePayload(const FramePtr& frame, Json::Value& root);
// A new frame from the message's header (zeros for an empty message) and the
// payload text; appends "(type, num)" and the text to the message's text.
CMDHUB_EXPORT FramePtr MakeMessageFrame(const MessagePtr& message, const std::string& payload);

// Family decoders (frame to message) and encoders (message to frame).
#define TQST_FAMILY_CONVERTERS(Family)                              \
    CMDHUB_EXPORT MessagePtr Family##FrameToMsg(const FramePtr& frame); \
    CMDHUB_EXPORT FramePtr Family##MsgToFrame(const MessagePtr& message);
TQST_FAMILY_CONVERTERS(Session)
TQST_FAMILY_CONVERTERS(Control)
TQST_FAMILY_CONVERTERS(Desktop)
TQST_FAMILY_CONVERTERS(AirPlay)
TQST_FAMILY_CONVERTERS(AVStream)
TQST_FAMILY_CONVERTERS(AVFile)
TQST_FAMILY_CONVERTERS(Picture)
TQST_FAMILY_CONVERTERS(WebRTC)
TQST_FAMILY_CONVERTERS(DocFile)
TQST_FAMILY_CONVERTERS(DesktopCast)
TQST_FAMILY_CONVERTERS(Quiz)
TQST_FAMILY_CONVERTERS(MultiPicture)
#undef TQST_FAMILY_CONVERTERS

// FrameTo<Class>: false only for an empty frame (printed "failed convert to
// <...>"); a payload that is missing or not JSON still gives the message, with
// its defaults. <Class>ToFrame: empty for an empty message (printed "message
// <...> is empty").
#define TQST_FRAME_TO(Ns, Class) CMDHUB_EXPORT bool FrameTo##Class(const FramePtr& frame, std::shared_ptr<Ns::Class>& out);
#define TQST_TO_FRAME(Ns, Class) CMDHUB_EXPORT FramePtr Class##ToFrame(const std::shared_ptr<Ns::Class>& message);
#define TQST_CLASS_CONVERTERS(Ns, Class) TQST_FRAME_TO(Ns, Class) TQST_TO_FRAME(Ns, Class)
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
TQST_EACH_CLASS(TQST_CLASS_CONVERTERS)
// A view client message is only ever decoded: a legacy 6/101 goes out header-only.
TQST_FRAME_TO(SDK_AVStream, ViewClientMessage)
