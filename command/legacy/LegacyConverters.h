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
CMDHUB_EXPORT MessagePtr SessionFrameToMsg(const FramePtr& frame);
// The const on the reference protects the pointer, not the message: encoding still appends to the
// message's text. Encoding one object twice therefore leaves two "(type, num)" entries there, so
// build a new message for each send if that text is to describe a single frame.
CMDHUB_EXPORT FramePtr SessionMsgToFrame(const MessagePtr& message);
// The result is a base pointer, so the caller has to cast it down, by the frame's type and number,
// to reach a class's own fields. Test it for empty first, because a refused frame comes back that
// way.
CMDHUB_EXPORT MessagePtr ControlFrameToMsg(const FramePtr& frame);
// A shared_ptr to a concrete control message converts to MessagePtr at the call. The temporary
// shares the same object, so the text appended during encoding is visible through the caller's own
// pointer.
CMDHUB_EXPORT FramePtr ControlMsgToFrame(const MessagePtr& message);
CMDHUB_EXPORT MessagePtr DesktopFrameToMsg(const FramePtr& frame);
// Payload fields come from the family's table, so a field is added in the table's legacy column,
// where decoder and encoder both pick it up, and these signatures stay as they are.
CMDHUB_EXPORT FramePtr DesktopMsgToFrame(const MessagePtr& message);
CMDHUB_EXPORT MessagePtr AirPlayFrameToMsg(const FramePtr& frame);
// The exported signatures pass std::shared_ptr and message objects across the library boundary. A
// caller has to be built with a compatible standard library, matching runtime settings and the
// same message headers, or the two sides will disagree about object layout.
CMDHUB_EXPORT FramePtr AirPlayMsgToFrame(const MessagePtr& message);
CMDHUB_EXPORT MessagePtr AVStreamFrameToMsg(const FramePtr& frame);
// Decoding and encoding are not mirror images in this family. A 6/101 frame decodes into a view
// client message with its fields, but encoding that message gives only the header, so a round trip
// loses them.
CMDHUB_EXPORT FramePtr AVStreamMsgToFrame(const MessagePtr& message);
CMDHUB_EXPORT MessagePtr AVFileFrameToMsg(const FramePtr& frame);
// This family covers the SDK_AVFile classes only. Messages about a live stream belong to the
// AVStream pair and documents to the DocFile pair, and a message has to go to the encoder of its
// own family, whose table knows its fields.
CMDHUB_EXPORT FramePtr AVFileMsgToFrame(const MessagePtr& message);
CMDHUB_EXPORT MessagePtr PictureFrameToMsg(const FramePtr& frame);
CMDHUB_EXPORT FramePtr PictureMsgToFrame(const MessagePtr& message);
CMDHUB_EXPORT MessagePtr WebRTCFrameToMsg(const FramePtr& frame);
// Type, number and the other header values are taken from the message, not supplied by the
// encoder's name. They have to be set before the call, since the frame is a new object and later
// changes to the message's header do not reach it.
CMDHUB_EXPORT FramePtr WebRTCMsgToFrame(const MessagePtr& message);
CMDHUB_EXPORT MessagePtr DocFileFrameToMsg(const FramePtr& frame);
CMDHUB_EXPORT FramePtr DocFileMsgToFrame(const MessagePtr& message);
// Desktop and DesktopCast are separate families with separate namespaces and tables. The shared
// prefix does not make one decoder a substitute for the other.
CMDHUB_EXPORT MessagePtr DesktopCastFrameToMsg(const FramePtr& frame);
// Takes the base pointer and serves the family. DesktopCastMessageToFrame, further down, differs
// in name only by "Message" for "Msg" and takes the concrete class. A concrete pointer is accepted
// by both, so a mix-up between them still compiles.
CMDHUB_EXPORT FramePtr DesktopCastMsgToFrame(const MessagePtr& message);
CMDHUB_EXPORT MessagePtr QuizFrameToMsg(const FramePtr& frame);
CMDHUB_EXPORT FramePtr QuizMsgToFrame(const MessagePtr& message);
CMDHUB_EXPORT MessagePtr MultiPictureFrameToMsg(const FramePtr& frame);
// An empty frame returned here can be handed straight to EncodeMessageFrame, which answers it with
// an empty buffer. A refused message therefore ends as no bytes at all, and the sender has to
// check for that before it reads the buffer.
CMDHUB_EXPORT FramePtr MultiPictureMsgToFrame(const MessagePtr& message);

// FrameTo<Class>: false only for an empty frame (printed "failed convert to
// <...>"); a payload that is missing or not JSON still gives the message, with
// its defaults. <Class>ToFrame: empty for an empty message (printed "message
// <...> is empty").

// Header-only and the shared replies.
CMDHUB_EXPORT bool FrameToMessageHeader(const FramePtr& frame, std::shared_ptr<SDK_Message::MessageHeader>& out);
// A pointer to any class derived from MessageHeader also fits this parameter, and its own fields
// are then left out of the frame without a compile error. Use the class's own encoder when the
// payload matters. On the wire a header-only 6/101 is 11 bytes: four zero length bytes, the
// version, four sequence bytes, then 06 and 65 in hex.
CMDHUB_EXPORT FramePtr MessageHeaderToFrame(const std::shared_ptr<SDK_Message::MessageHeader>& message);
// The out parameter is a non-const reference to a shared_ptr of exactly this class. A variable
// holding a base or derived pointer will not bind to it, so declare one of the exact type and
// convert afterwards.
CMDHUB_EXPORT bool FrameToResponseMessage(const FramePtr& frame, std::shared_ptr<SDK_Message::ResponseMessage>& out);
// The replies live in SDK_Message and not in a family namespace, because several families can
// share them. The header values in the message are what tie a reply to its command, so fill them
// in before encoding.
CMDHUB_EXPORT FramePtr ResponseMessageToFrame(const std::shared_ptr<SDK_Message::ResponseMessage>& message);
// Nothing in the result tells the reply classes apart. A frame that really holds another kind of
// reply is still accepted, with defaults for what is not found, so the caller picks the converter
// from the frame's type and number.
CMDHUB_EXPORT bool FrameToCloseResponseMessage(const FramePtr& frame,
                                               std::shared_ptr<SDK_Message::CloseResponseMessage>& out);
CMDHUB_EXPORT FramePtr CloseResponseMessageToFrame(const std::shared_ptr<SDK_Message::CloseResponseMessage>& message);
CMDHUB_EXPORT bool FrameToLcxServerResponseMessage(const FramePtr& frame,
                                                   std::shared_ptr<SDK_Message::LcxServerResponseMessage>& out);
// As with the other class encoders, an empty message is refused before a frame is built.
// MakeMessageFrame on its own would turn the same empty pointer into a frame with a zeroed header,
// which a receiver would take for a real one.
CMDHUB_EXPORT FramePtr
LcxServerResponseMessageToFrame(const std::shared_ptr<SDK_Message::LcxServerResponseMessage>& message);

// Session.
CMDHUB_EXPORT bool FrameToConnectRequestMessage(const FramePtr& frame,
                                                std::shared_ptr<SDK_Session::ConnectRequestMessage>& out);
CMDHUB_EXPORT FramePtr ConnectRequestMessageToFrame(const std::shared_ptr<SDK_Session::ConnectRequestMessage>& message);
// A true result does not prove that a payload was read: a connect response without one and a
// response that carries default values look the same. Call ParseFramePayload on the frame first
// where that difference matters.
CMDHUB_EXPORT bool FrameToConnectResponseMessage(const FramePtr& frame,
                                                 std::shared_ptr<SDK_Session::ConnectResponseMessage>& out);
CMDHUB_EXPORT FramePtr
ConnectResponseMessageToFrame(const std::shared_ptr<SDK_Session::ConnectResponseMessage>& message);
CMDHUB_EXPORT bool FrameToFullScreenMessage(const FramePtr& frame,
                                            std::shared_ptr<SDK_Session::FullScreenMessage>& out);
CMDHUB_EXPORT FramePtr FullScreenMessageToFrame(const std::shared_ptr<SDK_Session::FullScreenMessage>& message);
CMDHUB_EXPORT bool FrameToDisplayCountMessage(const FramePtr& frame,
                                              std::shared_ptr<SDK_Session::DisplayCountMessage>& out);
CMDHUB_EXPORT FramePtr DisplayCountMessageToFrame(const std::shared_ptr<SDK_Session::DisplayCountMessage>& message);
CMDHUB_EXPORT bool FrameToScreenLockMessage(const FramePtr& frame,
                                            std::shared_ptr<SDK_Session::ScreenLockMessage>& out);
CMDHUB_EXPORT FramePtr ScreenLockMessageToFrame(const std::shared_ptr<SDK_Session::ScreenLockMessage>& message);
CMDHUB_EXPORT bool FrameToModifyNameMessage(const FramePtr& frame,
                                            std::shared_ptr<SDK_Session::ModifyNameMessage>& out);
CMDHUB_EXPORT FramePtr ModifyNameMessageToFrame(const std::shared_ptr<SDK_Session::ModifyNameMessage>& message);
CMDHUB_EXPORT bool FrameToUndefinedMessage(const FramePtr& frame, std::shared_ptr<SDK_Session::UndefinedMessage>& out);
CMDHUB_EXPORT FramePtr UndefinedMessageToFrame(const std::shared_ptr<SDK_Session::UndefinedMessage>& message);
// Control grants are session messages despite the name: the class is in SDK_Session, so the frame
// belongs to SessionFrameToMsg and not to ControlFrameToMsg.
CMDHUB_EXPORT bool FrameToControlGrantMessage(const FramePtr& frame,
                                              std::shared_ptr<SDK_Session::ControlGrantMessage>& out);
CMDHUB_EXPORT FramePtr ControlGrantMessageToFrame(const std::shared_ptr<SDK_Session::ControlGrantMessage>& message);
CMDHUB_EXPORT bool FrameToDeviceReportMessage(const FramePtr& frame,
                                              std::shared_ptr<SDK_Session::DeviceReportMessage>& out);
CMDHUB_EXPORT FramePtr DeviceReportMessageToFrame(const std::shared_ptr<SDK_Session::DeviceReportMessage>& message);
// DeviceRequest and DeviceReport are one word apart. The compiler rejects an out pointer of the
// wrong class, but nothing here rejects the wrong frame, which would give a message filled with
// defaults.
CMDHUB_EXPORT bool FrameToDeviceRequestMessage(const FramePtr& frame,
                                               std::shared_ptr<SDK_Session::DeviceRequestMessage>& out);
CMDHUB_EXPORT FramePtr DeviceRequestMessageToFrame(const std::shared_ptr<SDK_Session::DeviceRequestMessage>& message);
// Mouse state travels with the session family, while cursor movement, touch and coordinates are
// control messages. Code that handles pointer input through the family decoders has to look at
// both.
CMDHUB_EXPORT bool FrameToMouseStateMessage(const FramePtr& frame,
                                            std::shared_ptr<SDK_Session::MouseStateMessage>& out);
CMDHUB_EXPORT FramePtr MouseStateMessageToFrame(const std::shared_ptr<SDK_Session::MouseStateMessage>& message);
CMDHUB_EXPORT bool FrameToLockModeChangeMessage(const FramePtr& frame,
                                                std::shared_ptr<SDK_Session::LockModeChangeMessage>& out);
CMDHUB_EXPORT FramePtr LockModeChangeMessageToFrame(const std::shared_ptr<SDK_Session::LockModeChangeMessage>& message);
CMDHUB_EXPORT bool FrameToFlexibleMessage(const FramePtr& frame, std::shared_ptr<SDK_Session::FlexibleMessage>& out);
CMDHUB_EXPORT FramePtr FlexibleMessageToFrame(const std::shared_ptr<SDK_Session::FlexibleMessage>& message);

// Control.
CMDHUB_EXPORT bool FrameToControlRequestMessage(const FramePtr& frame,
                                                std::shared_ptr<SDK_Control::ControlRequestMessage>& out);
// This is the request side only; the matching grant message is declared with the session classes,
// so a request and its grant pass through different family tables.
CMDHUB_EXPORT FramePtr ControlRequestMessageToFrame(const std::shared_ptr<SDK_Control::ControlRequestMessage>& message);
CMDHUB_EXPORT bool FrameToKeyBoardTextMessage(const FramePtr& frame,
                                              std::shared_ptr<SDK_Control::KeyBoardTextMessage>& out);
CMDHUB_EXPORT FramePtr KeyBoardTextMessageToFrame(const std::shared_ptr<SDK_Control::KeyBoardTextMessage>& message);
CMDHUB_EXPORT bool FrameToCoordinateMessage(const FramePtr& frame,
                                            std::shared_ptr<SDK_Control::CoordinateMessage>& out);
CMDHUB_EXPORT FramePtr CoordinateMessageToFrame(const std::shared_ptr<SDK_Control::CoordinateMessage>& message);
CMDHUB_EXPORT bool FrameToTouchMessage(const FramePtr& frame, std::shared_ptr<SDK_Control::TouchMessage>& out);
CMDHUB_EXPORT FramePtr TouchMessageToFrame(const std::shared_ptr<SDK_Control::TouchMessage>& message);
CMDHUB_EXPORT bool FrameToCursorMoveMessage(const FramePtr& frame,
                                            std::shared_ptr<SDK_Control::CursorMoveMessage>& out);
CMDHUB_EXPORT FramePtr CursorMoveMessageToFrame(const std::shared_ptr<SDK_Control::CursorMoveMessage>& message);
CMDHUB_EXPORT bool FrameToVolumeControlMessage(const FramePtr& frame,
                                               std::shared_ptr<SDK_Control::VolumeControlMessage>& out);
// Not interchangeable with VolumeSettingMessageToFrame in the AVFile group: the classes come from
// different namespaces and their fields from different tables.
CMDHUB_EXPORT FramePtr VolumeControlMessageToFrame(const std::shared_ptr<SDK_Control::VolumeControlMessage>& message);
CMDHUB_EXPORT bool FrameToFunctionKeyMessage(const FramePtr& frame,
                                             std::shared_ptr<SDK_Control::FunctionKeyMessage>& out);
CMDHUB_EXPORT FramePtr FunctionKeyMessageToFrame(const std::shared_ptr<SDK_Control::FunctionKeyMessage>& message);
CMDHUB_EXPORT bool FrameToSocketPortMessage(const FramePtr& frame,
                                            std::shared_ptr<SDK_Control::SocketPortMessage>& out);
// Port numbers are carried by several classes: SocketPortMessage here, and MediaPortMessage and
// TouchbackPortMessage in the AVStream family. Choose by the frame's type and number, not by the
// word "port".
CMDHUB_EXPORT FramePtr SocketPortMessageToFrame(const std::shared_ptr<SDK_Control::SocketPortMessage>& message);

// WebRTC.
CMDHUB_EXPORT bool FrameToWebRTCStartMessage(const FramePtr& frame,
                                             std::shared_ptr<SDK_WebRTC::WebRTCStartMessage>& out);
CMDHUB_EXPORT FramePtr WebRTCStartMessageToFrame(const std::shared_ptr<SDK_WebRTC::WebRTCStartMessage>& message);
// Session descriptions and candidates have separate classes, so one negotiation spans several
// frames. The converters keep no state between them; matching a candidate to its description is
// left to the caller.
CMDHUB_EXPORT bool FrameToSdpDescriptionMessage(const FramePtr& frame,
                                                std::shared_ptr<SDK_WebRTC::SdpDescriptionMessage>& out);
CMDHUB_EXPORT FramePtr SdpDescriptionMessageToFrame(const std::shared_ptr<SDK_WebRTC::SdpDescriptionMessage>& message);
CMDHUB_EXPORT bool FrameToSdpCandidateMessage(const FramePtr& frame,
                                              std::shared_ptr<SDK_WebRTC::SdpCandidateMessage>& out);
CMDHUB_EXPORT FramePtr SdpCandidateMessageToFrame(const std::shared_ptr<SDK_WebRTC::SdpCandidateMessage>& message);
CMDHUB_EXPORT bool FrameToRendererSizeMessage(const FramePtr& frame,
                                              std::shared_ptr<SDK_WebRTC::RendererSizeMessage>& out);
CMDHUB_EXPORT FramePtr RendererSizeMessageToFrame(const std::shared_ptr<SDK_WebRTC::RendererSizeMessage>& message);

// Picture.
CMDHUB_EXPORT bool FrameToPictrueUrlMessage(const FramePtr& frame,
                                            std::shared_ptr<SDK_Picture::PictrueUrlMessage>& out);
// The spelling "Pictrue" is part of the class name and of the exported symbol, so changing it in
// one place breaks the callers that link against it.
CMDHUB_EXPORT FramePtr PictrueUrlMessageToFrame(const std::shared_ptr<SDK_Picture::PictrueUrlMessage>& message);
// DLResultMessage belongs to the picture family, whereas DLRequestMessage and
// DLFileTransferMessage are DocFile classes. The shared DL prefix does not mean a shared table.
CMDHUB_EXPORT bool FrameToDLResultMessage(const FramePtr& frame, std::shared_ptr<SDK_Picture::DLResultMessage>& out);
CMDHUB_EXPORT FramePtr DLResultMessageToFrame(const std::shared_ptr<SDK_Picture::DLResultMessage>& message);
CMDHUB_EXPORT bool FrameToPictrueScaleMessage(const FramePtr& frame,
                                              std::shared_ptr<SDK_Picture::PictrueScaleMessage>& out);
CMDHUB_EXPORT FramePtr PictrueScaleMessageToFrame(const std::shared_ptr<SDK_Picture::PictrueScaleMessage>& message);
CMDHUB_EXPORT bool FrameToPictrueRotateMessage(const FramePtr& frame,
                                               std::shared_ptr<SDK_Picture::PictrueRotateMessage>& out);
CMDHUB_EXPORT FramePtr PictrueRotateMessageToFrame(const std::shared_ptr<SDK_Picture::PictrueRotateMessage>& message);

// Desktop.
CMDHUB_EXPORT bool FrameToRDRequestMessage(const FramePtr& frame, std::shared_ptr<SDK_Desktop::RDRequestMessage>& out);
CMDHUB_EXPORT FramePtr RDRequestMessageToFrame(const std::shared_ptr<SDK_Desktop::RDRequestMessage>& message);
CMDHUB_EXPORT bool FrameToCastStartMessage(const FramePtr& frame, std::shared_ptr<SDK_Desktop::CastStartMessage>& out);
CMDHUB_EXPORT FramePtr CastStartMessageToFrame(const std::shared_ptr<SDK_Desktop::CastStartMessage>& message);
// Mark state and mark mode are separate messages with separate frames. Decoding one gives no
// information about the other, so a receiver that needs both has to remember the earlier one
// itself.
CMDHUB_EXPORT bool FrameToMarkStateMessage(const FramePtr& frame, std::shared_ptr<SDK_Desktop::MarkStateMessage>& out);
CMDHUB_EXPORT FramePtr MarkStateMessageToFrame(const std::shared_ptr<SDK_Desktop::MarkStateMessage>& message);
CMDHUB_EXPORT bool FrameToMarkModeMessage(const FramePtr& frame, std::shared_ptr<SDK_Desktop::MarkModeMessage>& out);
CMDHUB_EXPORT FramePtr MarkModeMessageToFrame(const std::shared_ptr<SDK_Desktop::MarkModeMessage>& message);
// The desktop family has its own response class beside the shared ResponseMessage. Reading such a
// frame as ResponseMessage would succeed, but the fields particular to this class would be lost.
CMDHUB_EXPORT bool FrameToRDResponseMessage(const FramePtr& frame,
                                            std::shared_ptr<SDK_Desktop::RDResponseMessage>& out);
CMDHUB_EXPORT FramePtr RDResponseMessageToFrame(const std::shared_ptr<SDK_Desktop::RDResponseMessage>& message);

// AirPlay.
CMDHUB_EXPORT bool FrameToBonjourRequestMessage(const FramePtr& frame,
                                                std::shared_ptr<SDK_AirPlay::BonjourRequestMessage>& out);
// Only converts the message to a frame; no service discovery is started by encoding a Bonjour
// request.
CMDHUB_EXPORT FramePtr BonjourRequestMessageToFrame(const std::shared_ptr<SDK_AirPlay::BonjourRequestMessage>& message);
CMDHUB_EXPORT bool FrameToBonjourResponseMessage(const FramePtr& frame,
                                                 std::shared_ptr<SDK_AirPlay::BonjourResponseMessage>& out);
CMDHUB_EXPORT FramePtr
BonjourResponseMessageToFrame(const std::shared_ptr<SDK_AirPlay::BonjourResponseMessage>& message);
// Connection state for AirPlay is separate from the session family's connect request and response,
// and decoding it changes no session.
CMDHUB_EXPORT bool FrameToConnectStateMessage(const FramePtr& frame,
                                              std::shared_ptr<SDK_AirPlay::ConnectStateMessage>& out);
CMDHUB_EXPORT FramePtr ConnectStateMessageToFrame(const std::shared_ptr<SDK_AirPlay::ConnectStateMessage>& message);

// AVStream.
CMDHUB_EXPORT bool FrameToDisplayModeMessage(const FramePtr& frame,
                                             std::shared_ptr<SDK_AVStream::DisplayModeMessage>& out);
CMDHUB_EXPORT FramePtr DisplayModeMessageToFrame(const std::shared_ptr<SDK_AVStream::DisplayModeMessage>& message);
CMDHUB_EXPORT bool FrameToDisplayDirectionMessage(const FramePtr& frame,
                                                  std::shared_ptr<SDK_AVStream::DisplayDirectionMessage>& out);
CMDHUB_EXPORT FramePtr
DisplayDirectionMessageToFrame(const std::shared_ptr<SDK_AVStream::DisplayDirectionMessage>& message);
CMDHUB_EXPORT bool FrameToTouchRequestMessage(const FramePtr& frame,
                                              std::shared_ptr<SDK_AVStream::TouchRequestMessage>& out);
// Touch requests belong to the stream family; the touch input itself is TouchMessage in the
// control family.
CMDHUB_EXPORT FramePtr TouchRequestMessageToFrame(const std::shared_ptr<SDK_AVStream::TouchRequestMessage>& message);
CMDHUB_EXPORT bool FrameToRatioRequestMessage(const FramePtr& frame,
                                              std::shared_ptr<SDK_AVStream::RatioRequestMessage>& out);
CMDHUB_EXPORT FramePtr RatioRequestMessageToFrame(const std::shared_ptr<SDK_AVStream::RatioRequestMessage>& message);
CMDHUB_EXPORT bool FrameToPptStatusMessage(const FramePtr& frame, std::shared_ptr<SDK_AVStream::PptStatusMessage>& out);
CMDHUB_EXPORT FramePtr PptStatusMessageToFrame(const std::shared_ptr<SDK_AVStream::PptStatusMessage>& message);
CMDHUB_EXPORT bool FrameToPreviewDisplayModeMessage(const FramePtr& frame,
                                                    std::shared_ptr<SDK_AVStream::PreviewDisplayModeMessage>& out);
// DisplayModeMessage and PreviewDisplayModeMessage are encoded by separate functions, so setting
// the mode on one does not carry over to the other.
CMDHUB_EXPORT FramePtr
PreviewDisplayModeMessageToFrame(const std::shared_ptr<SDK_AVStream::PreviewDisplayModeMessage>& message);
CMDHUB_EXPORT bool FrameToMediaPortMessage(const FramePtr& frame, std::shared_ptr<SDK_AVStream::MediaPortMessage>& out);
CMDHUB_EXPORT FramePtr MediaPortMessageToFrame(const std::shared_ptr<SDK_AVStream::MediaPortMessage>& message);
CMDHUB_EXPORT bool FrameToDisplaySizeMessage(const FramePtr& frame,
                                             std::shared_ptr<SDK_AVStream::DisplaySizeMessage>& out);
CMDHUB_EXPORT FramePtr DisplaySizeMessageToFrame(const std::shared_ptr<SDK_AVStream::DisplaySizeMessage>& message);
CMDHUB_EXPORT bool FrameToTouchbackPortMessage(const FramePtr& frame,
                                               std::shared_ptr<SDK_AVStream::TouchbackPortMessage>& out);
CMDHUB_EXPORT FramePtr TouchbackPortMessageToFrame(const std::shared_ptr<SDK_AVStream::TouchbackPortMessage>& message);
CMDHUB_EXPORT bool FrameToPptOperateMessage(const FramePtr& frame,
                                            std::shared_ptr<SDK_AVStream::PptOperateMessage>& out);
CMDHUB_EXPORT FramePtr PptOperateMessageToFrame(const std::shared_ptr<SDK_AVStream::PptOperateMessage>& message);
// A view client message is only ever decoded: a legacy 6/101 goes out header-only.
CMDHUB_EXPORT bool FrameToViewClientMessage(const FramePtr& frame,
                                            std::shared_ptr<SDK_AVStream::ViewClientMessage>& out);

// AVFile.
CMDHUB_EXPORT bool FrameToFileInfoMessage(const FramePtr& frame, std::shared_ptr<SDK_AVFile::FileInfoMessage>& out);
CMDHUB_EXPORT FramePtr FileInfoMessageToFrame(const std::shared_ptr<SDK_AVFile::FileInfoMessage>& message);
// Progress, play time and play state are three classes with a frame each. A message holds what its
// own frame carried, so a full picture of playback has to be put together by the caller.
CMDHUB_EXPORT bool FrameToPlayProgressMessage(const FramePtr& frame,
                                              std::shared_ptr<SDK_AVFile::PlayProgressMessage>& out);
CMDHUB_EXPORT FramePtr PlayProgressMessageToFrame(const std::shared_ptr<SDK_AVFile::PlayProgressMessage>& message);
CMDHUB_EXPORT bool FrameToVolumeSettingMessage(const FramePtr& frame,
                                               std::shared_ptr<SDK_AVFile::VolumeSettingMessage>& out);
CMDHUB_EXPORT FramePtr VolumeSettingMessageToFrame(const std::shared_ptr<SDK_AVFile::VolumeSettingMessage>& message);
CMDHUB_EXPORT bool FrameToPlayTimeMessage(const FramePtr& frame, std::shared_ptr<SDK_AVFile::PlayTimeMessage>& out);
CMDHUB_EXPORT FramePtr PlayTimeMessageToFrame(const std::shared_ptr<SDK_AVFile::PlayTimeMessage>& message);
CMDHUB_EXPORT bool FrameToPlayStateMessage(const FramePtr& frame, std::shared_ptr<SDK_AVFile::PlayStateMessage>& out);
CMDHUB_EXPORT FramePtr PlayStateMessageToFrame(const std::shared_ptr<SDK_AVFile::PlayStateMessage>& message);

// DocFile.
CMDHUB_EXPORT bool FrameToDLRequestMessage(const FramePtr& frame, std::shared_ptr<SDK_DocFile::DLRequestMessage>& out);
CMDHUB_EXPORT FramePtr DLRequestMessageToFrame(const std::shared_ptr<SDK_DocFile::DLRequestMessage>& message);
CMDHUB_EXPORT bool FrameToDLFileTransferMessage(const FramePtr& frame,
                                                std::shared_ptr<SDK_DocFile::DLFileTransferMessage>& out);
CMDHUB_EXPORT FramePtr DLFileTransferMessageToFrame(const std::shared_ptr<SDK_DocFile::DLFileTransferMessage>& message);

// DesktopCast.
CMDHUB_EXPORT bool FrameToDesktopCastMessage(const FramePtr& frame,
                                             std::shared_ptr<SDK_DesktopCast::DesktopCastMessage>& out);
// The class-level encoder: it needs the concrete type, so a MessagePtr has to be cast down first
// or passed to DesktopCastMsgToFrame instead.
CMDHUB_EXPORT FramePtr DesktopCastMessageToFrame(const std::shared_ptr<SDK_DesktopCast::DesktopCastMessage>& message);

// Quiz.
CMDHUB_EXPORT bool FrameToResultSubmitMessage(const FramePtr& frame,
                                              std::shared_ptr<SDK_Quiz::ResultSubmitMessage>& out);
CMDHUB_EXPORT FramePtr ResultSubmitMessageToFrame(const std::shared_ptr<SDK_Quiz::ResultSubmitMessage>& message);
CMDHUB_EXPORT bool FrameToModeStateChangeMessage(const FramePtr& frame,
                                                 std::shared_ptr<SDK_Quiz::ModeStateChangeMessage>& out);
CMDHUB_EXPORT FramePtr ModeStateChangeMessageToFrame(const std::shared_ptr<SDK_Quiz::ModeStateChangeMessage>& message);
CMDHUB_EXPORT bool FrameToResultAnnounceMessage(const FramePtr& frame,
                                                std::shared_ptr<SDK_Quiz::ResultAnnounceMessage>& out);
CMDHUB_EXPORT FramePtr ResultAnnounceMessageToFrame(const std::shared_ptr<SDK_Quiz::ResultAnnounceMessage>& message);
// Three quiz classes have "Result" in their names: submit, announce and this one. A frame of one
// passed to the converter of another is not refused, so dispatch on the number before calling.
CMDHUB_EXPORT bool FrameToStuSelectResultMessage(const FramePtr& frame,
                                                 std::shared_ptr<SDK_Quiz::StuSelectResultMessage>& out);
CMDHUB_EXPORT FramePtr StuSelectResultMessageToFrame(const std::shared_ptr<SDK_Quiz::StuSelectResultMessage>& message);

// MultiPicture.
CMDHUB_EXPORT bool FrameToUploadRequestMessage(const FramePtr& frame,
                                               std::shared_ptr<SDK_MultiPicture::UploadRequestMessage>& out);
CMDHUB_EXPORT FramePtr
UploadRequestMessageToFrame(const std::shared_ptr<SDK_MultiPicture::UploadRequestMessage>& message);
// Count and download have response classes here but no request class of their own, unlike upload,
// which has both. A caller looking for a count or download request will not find a converter with
// fields for it.
CMDHUB_EXPORT bool FrameToCountResponseMessage(const FramePtr& frame,
                                               std::shared_ptr<SDK_MultiPicture::CountResponseMessage>& out);
CMDHUB_EXPORT FramePtr
CountResponseMessageToFrame(const std::shared_ptr<SDK_MultiPicture::CountResponseMessage>& message);
CMDHUB_EXPORT bool FrameToUploadResponseMessage(const FramePtr& frame,
                                                std::shared_ptr<SDK_MultiPicture::UploadResponseMessage>& out);
CMDHUB_EXPORT FramePtr
UploadResponseMessageToFrame(const std::shared_ptr<SDK_MultiPicture::UploadResponseMessage>& message);
CMDHUB_EXPORT bool FrameToDownloadResponseMessage(const FramePtr& frame,
                                                  std::shared_ptr<SDK_MultiPicture::DownloadResponseMessage>& out);
CMDHUB_EXPORT FramePtr
DownloadResponseMessageToFrame(const std::shared_ptr<SDK_MultiPicture::DownloadResponseMessage>& message);
