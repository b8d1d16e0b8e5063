// Builders of every outgoing command message.
//
// Each builder takes the sequence first (a fresh one from
// Sequencer::CreateSequence for a request of our own, the request's own for a
// reply) and then the message's fields; it stamps version 69 and the
// millisecond clock, serialises through DifferentProtocol::Serialize, writes
// the "Send " frame log line and returns the bytes: length-prefixed for the
// command channel, bare for the remote-control datagrams. An empty pointer
// means nothing was serialised. Builders keep no state and run on any thread.
//
// One section per family; names (typos included) and argument orders are what
// Corelet, Viewdeck and Groupcast link against.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "cmdhub_export.h"
#include "command/messages/DataBuffer.h"

// Turns its arguments into the serialised bytes of one command message per call. The builders are
// all static, so a caller needs no object and holds just the returned buffer. Many signatures have
// neighbouring arguments of one type, which can be swapped without a compile error, so check the
// order at each call. Where builders share a signature, the one called decides which message goes
// out. A reply is tied to its request by passing the same sequence. Test the returned pointer
// before using its bytes.
class CMDHUB_EXPORT ProtocolManager {
public:
    // The device record callers pass to the session device builders; copied
    // field by field into an SDK_Session::DeviceInfo.
    struct DeviceInfo {
        // A type and state pair. Both start at 0, so an entry added without setting them still
        // holds defined values.
        struct Function {
            int type = 0;
            int state = 0;
        };
        // Text members start empty and ints at 0, so a caller that sets only identity and name
        // still hands over a fully defined record.
        std::string identity;
        std::string name;
        int type = 0;
        // Belongs to the device record and is set by the caller; it is separate from the version
        // 69 stamped on the message itself.
        int protoVersion = 0;
        std::string deviceVersion;
        // Held by value: copying a DeviceInfo copies the whole list, so later changes to the
        // caller's record do not reach a copy already passed in.
        std::list<Function> functions;
    };

    // ---- Ping (0) and Session (1) ------------------------------------------
    static std::shared_ptr<DataBuffer> Ping();  // sequence 0, never logged
    // deviceUuid and originIp sit side by side as strings, and swapping them still compiles.
    // functions is a bare int list, unlike DeviceInfo::functions, which holds type and state
    // pairs.
    static std::shared_ptr<DataBuffer> SessionConnectRequest(int sequence, std::string deviceName, int deviceType,
                                                             std::string pinCode, int connectType,
                                                             std::string deviceVersion, std::vector<int> functions,
                                                             std::string deviceUuid, std::string originIp);
    // The four unnamed arguments are accepted and carried by no field.
    static std::shared_ptr<DataBuffer> SessionConnectResponse(int sequence, int resultType, std::string failReason,
                                                              int receiverType, std::string receiverName,
                                                              std::string receiverVersion, std::string deviceUuid,
                                                              int maxWindowCount, int controlMode,
                                                              std::vector<int> functions, std::string flavor, bool,
                                                              bool touchable, int, int, bool, bool supportKeyboard);
    static std::shared_ptr<DataBuffer> SessionDisconnectRequest(int sequence);
    // Must be given the sequence of the disconnect request, since no other argument ties the reply
    // to it.
    static std::shared_ptr<DataBuffer> SessionDisconnectResponse(int sequence);
    static std::shared_ptr<DataBuffer> SessionFullScreenRequest(int sequence, bool fullScreen);
    // Takes the same arguments as SessionFullScreenRequest; the choice of builder, not an
    // argument, separates report from request.
    static std::shared_ptr<DataBuffer> SessionFullScreenReport(int sequence, bool fullScreen);
    static std::shared_ptr<DataBuffer> SessionDisplayCountReport(int sequence, int numOfWindows);
    // On and off are two builders rather than one with a flag, so a caller holding a bool has to
    // branch.
    static std::shared_ptr<DataBuffer> SessionPingSwitchOnRequest(int sequence);
    static std::shared_ptr<DataBuffer> SessionPingSwitchOffRequest(int sequence);
    static std::shared_ptr<DataBuffer> SessionScreenLockStateReport(int sequence, bool windowsLocked);
    // Stamped with the calendar time in whole seconds, not milliseconds.
    static std::shared_ptr<DataBuffer> SessionServerUndefinedMsgReport(int sequence, std::string message);
    // The list comes by value and each record brings its own functions list, so passing a named
    // list costs a deep copy. Use std::move when the caller is done with it.
    static std::shared_ptr<DataBuffer> SessionControlGrantReport(int sequence, bool granted,
                                                                 std::list<DeviceInfo> devices);
    static std::shared_ptr<DataBuffer> SessionControlQuitRequest(int sequence);
    // Carries a connected flag for this one device. The request form below has no such flag,
    // although both take a DeviceInfo.
    static std::shared_ptr<DataBuffer> SessionDeviceStateReport(int sequence, bool connected, DeviceInfo info);
    static std::shared_ptr<DataBuffer> SessionDeviceStateRequest(int sequence, DeviceInfo info);
    static std::shared_ptr<DataBuffer> SessionMouseSateReport(int sequence, bool isInsert);
    static std::shared_ptr<DataBuffer> SessionLockModeReport(int sequence, bool lockMode);
    // Report and request share one signature, so the compiler cannot catch a mix-up between them.
    static std::shared_ptr<DataBuffer> SessionLockModeRequest(int sequence, bool lockMode);
    // std::string keeps its own length, so a payload containing a zero byte enters whole, provided
    // the caller does not build it from a bare char pointer.
    static std::shared_ptr<DataBuffer> SessionFlexibleMessageReport(int sequence, std::string payload);
    static std::shared_ptr<DataBuffer> SessionFlexibleMessafeResponse(int sequence, std::string payload);
    // ---- end of Ping and Session --------------------------------------------

    // ---- AVStream (6) and Camera (7) -----------------------------------------
    static std::shared_ptr<DataBuffer> AVStreamViewRequest(int sequence, int bitrate);
    // Takes no result code or reason, unlike AVStreamStartResponse, so a refusal cannot be
    // expressed through its arguments.
    static std::shared_ptr<DataBuffer> AVStreamViewResponse(int sequence);
    // displayMode first, authorizeMode second, the same order as in WebRTCStartRequest.
    static std::shared_ptr<DataBuffer> AVStreamStartRequest(int sequence, int displayMode, int authorizeMode);
    // The bitrate comes before the feedback port (the class declares ctcpPort first).
    static std::shared_ptr<DataBuffer> AVStreamStartResponse(int sequence, int resultType, std::string failReason,
                                                             int videoPort, int audioPort, int bitrate,
                                                             unsigned short ctcpPort);
    static std::shared_ptr<DataBuffer> AVStreamQuitRequest(int sequence);
    // Has the same shape as the Camera and Desktop quit responses: a bare int type and no reason
    // text.
    static std::shared_ptr<DataBuffer> AVStreamQuitResponse(int sequence, int type);
    // Orientation leads, then width and height: a 1920 by 1080 screen is passed as orientation,
    // 1920, 1080.
    static std::shared_ptr<DataBuffer> AVStreamDisplayDirectionRequest(int sequence, int orientation, int screenWidth,
                                                                       int screenHeight);
    // bool and int convert into each other silently, so passing 30, true for the last two
    // arguments gives keepSending true and a desireFps of 1.
    static std::shared_ptr<DataBuffer> AVStreamDisplaySizeResponse(int sequence, int screenWidth, int screenHeight,
                                                                   bool keepSending, int desireFps);
    // toggle is a state, not a flip: 1, 2 and -1 all give true, and sending 1 twice asks for true
    // twice.
    static std::shared_ptr<DataBuffer> AVStreamTouchSwitchRequest(int sequence, int toggle);  // true when not 0
    static std::shared_ptr<DataBuffer> AVStreamTouchSwitchResponse(int sequence, int resultType, std::string failReason,
                                                                   int udpServerPort);
    // fill follows the same rule as toggle above, so it can express only two choices although its
    // type is int.
    static std::shared_ptr<DataBuffer> AVStreamRationSwitchRequest(int sequence, int fill);  // true when not 0
    static std::shared_ptr<DataBuffer> AVStreamSoftKeyboardRequest(int sequence);
    // Mode and operation are separate messages: this one takes a bool, while
    // AVStreamPPTOperateReport takes an int operation code.
    static std::shared_ptr<DataBuffer> AVStreamPPTStatusRequest(int sequence, bool pptMode);
    static std::shared_ptr<DataBuffer> AVStreamPPTOperateReport(int sequence, int operate);
    // Four ints follow the sequence, port first and bitrate last: 5000, 640, 360, 800 means port
    // 5000, a 640 by 360 preview and bitrate 800.
    static std::shared_ptr<DataBuffer> AVStreamScreenAskPreview(int sequence, int videoPort, int previewWidth,
                                                                int previewHeight, int bitrate);
    // Neither this nor AVStreamScreenPreviewDeny takes a reason; the choice of builder is the
    // whole statement.
    static std::shared_ptr<DataBuffer> AVStreamScreenPreviewExit(int sequence);
    static std::shared_ptr<DataBuffer> AVStreamScreenPreviewDeny(int sequence);
    // The rotation comes first.
    static std::shared_ptr<DataBuffer> AVStreamScreenPreviewRotation(int sequence, int rotation, int previewWidth,
                                                                     int previewHeight);
    // No argument names a stream or port, so a caller that handles several streams cannot single
    // one out here.
    static std::shared_ptr<DataBuffer> AVStreamScreenRequestKeyFrame(int sequence);
    // Has no authorizeMode, so it is not a drop-in replacement for AVStreamStartRequest.
    static std::shared_ptr<DataBuffer> CameraStartRequest(int sequence, int displayMode);
    // Ends at the audio port: the bitrate and feedback port of AVStreamStartResponse have no place
    // here. Video comes before audio, and both are int.
    static std::shared_ptr<DataBuffer> CameraStartResponse(int sequence, int resultType, std::string failReason,
                                                           int videoPort, int audioPort);
    static std::shared_ptr<DataBuffer> CameraQuitRequest(int sequence);
    static std::shared_ptr<DataBuffer> CameraQuitResponse(int sequence, int type);
    static std::shared_ptr<DataBuffer> CameraDisplayDirectionRequest(int sequence, int orientation, int screenWidth,
                                                                     int screenHeight);
    // keepSending true and desireFps 30, the class defaults.
    static std::shared_ptr<DataBuffer> CameraDisplaySizeResponse(int sequence, int screenWidth, int screenHeight);
    // ---- end of AVStream and Camera ------------------------------------------

    // ---- RemoteControl (3) and ScreenGroup (19) ------------------------------
    // Length-prefixed for the command channel: port request and response, quit,
    // keyboard text and backspace. Bare, one UDP datagram each: the mouse, key
    // and keep-alive builders, which every caller gives sequence 0, timestamp
    // 1000 and enable 1. `timestamp` there is the class's own 32-bit field.
    static std::shared_ptr<DataBuffer> RemoteControlPortRequest(int sequence, int requestType);
    // There are no default arguments, so a successful reply must still pass a failReason, an empty
    // one if there is nothing to explain.
    static std::shared_ptr<DataBuffer> RemoteControlPortResponse(int sequence, int resultType, std::string failReason,
                                                                 int port, int touchState);
    static std::shared_ptr<DataBuffer> RemoteControlQuitRequest(int sequence);
    static std::shared_ptr<DataBuffer> RemoteControlQuitResponse(int sequence, int type);
    // content is a whole string, so one call can carry more than one character. Deletion has its
    // own builder below.
    static std::shared_ptr<DataBuffer> RemoteControlKeyboardTextRequest(int sequence, std::string content);
    static std::shared_ptr<DataBuffer> RemoteControlKeyboardBackspaceRequest(int sequence);
    // Press and release are separate datagrams. UDP may drop or reorder them, so the two are not
    // certain to arrive as a pair.
    static std::shared_ptr<DataBuffer> RemoteControlMouseLeftBtnPress(int sequence, int timestamp, int enable, double x,
                                                                      double y);
    // Takes its own x and y, so a release can name a different point from the press, as at the end
    // of a drag.
    static std::shared_ptr<DataBuffer> RemoteControlMouseLeftBtnRelease(int sequence, int timestamp, int enable,
                                                                        double x, double y);
    static std::shared_ptr<DataBuffer> RemoteControlMouseRightBtnPress(int sequence, int timestamp, int enable,
                                                                       double x, double y);
    static std::shared_ptr<DataBuffer> RemoteControlMouseRightBtnRelease(int sequence, int timestamp, int enable,
                                                                         double x, double y);
    static std::shared_ptr<DataBuffer> RemoteControlMouseMoveRequest(int sequence, int timestamp, int enable, double x,
                                                                     double y);
    // A click is one datagram where press plus release are two, so it cannot arrive half complete.
    static std::shared_ptr<DataBuffer> RemoteControlMouseLeftBtnClick(int sequence, int timestamp, int enable, double x,
                                                                      double y);
    static std::shared_ptr<DataBuffer> RemoteControlMouseRightBtnClick(int sequence, int timestamp, int enable,
                                                                       double x, double y);
    // The double click has its own message, so a caller need not time two click datagrams.
    static std::shared_ptr<DataBuffer> RemoteControlMouseLeftBtnDClick(int sequence, int timestamp, int enable,
                                                                       double x, double y);
    // Takes the same two doubles as the mouse move; only the builder called tells the two messages
    // apart.
    static std::shared_ptr<DataBuffer> RemoteControlMouseWheelRequest(int sequence, int timestamp, int enable, double x,
                                                                      double y);
    // Has no enable and no position. The timestamp still comes before the direction, and leaving
    // it out fails to compile instead of shifting the arguments.
    static std::shared_ptr<DataBuffer> RemoteControlFuncDirectionRequest(int sequence, int timestamp, int direction);
    // increment is a signed int, so a negative step can be passed as well as a positive one.
    static std::shared_ptr<DataBuffer> RemoteControlFuncVolumeRequest(int sequence, int timestamp, int increment);
    static std::shared_ptr<DataBuffer> RemoteControlFuncFunctionRequest(int sequence, int timestamp, int function);
    // The timestamp that the other datagram builders ask for cannot be set by the caller here.
    static std::shared_ptr<DataBuffer> RemoteControlUdpKeepAlive(int sequence);
    // Audio id before video id: with three strings in a row, a swap compiles and goes out
    // unnoticed.
    static std::shared_ptr<DataBuffer> ScreenGroupServerCloseShareRequest(int sequence, std::string sessionId,
                                                                          std::string audioDeviceId,
                                                                          std::string videoDeviceId);
    // port is decimal text, converted as atoi does (0 without leading digits).
    static std::shared_ptr<DataBuffer> ScreenGroupServerStartRemoteControl(int sequence, std::string port);
    // ---- end of RemoteControl and ScreenGroup ---------------------------------

    // ---- Desktop (4) and FileShare (20) ---------------------------------------
    static std::shared_ptr<DataBuffer> DesktopPrepareRequest(int sequence, int screenWidth, int screenHeight);
    // Sizes before port and address.
    static std::shared_ptr<DataBuffer> DesktopPrepareResponse(int sequence, int resultType, std::string failReason,
                                                              int screenWidth, int screenHeight, int videoPort,
                                                              std::string videoIp);
    // Address before port here, whereas DesktopPrepareResponse ends with port and then address.
    // The types differ, so a variable of each passed in the wrong order does not compile.
    static std::shared_ptr<DataBuffer> DesktopStartRequest(int sequence, std::string clientIp, int port);
    static std::shared_ptr<DataBuffer> DesktopQuitRequest(int sequence);
    static std::shared_ptr<DataBuffer> DesktopQuitResponse(int sequence, int type);
    static std::shared_ptr<DataBuffer> DesktopKeyFrameRequest(int sequence);
    // The pen colour is not an argument here; it goes with DesktopMarkModeMsg.
    static std::shared_ptr<DataBuffer> DesktopMarkStateMsg(int sequence, bool state);
    // Keep mode before penColor: a call with 255, true compiles and yields mode true and pen
    // colour 1.
    static std::shared_ptr<DataBuffer> DesktopMarkModeMsg(int sequence, bool mode, int penColor);
    // The texts are read, never changed.
    static std::shared_ptr<DataBuffer> ScreenGroupStartDeskTopSyncMsg(int sequence, std::string& clientIp, int port,
                                                                      std::string& deviceId);
    // The non-const references need named std::string objects; a literal or temporary does not
    // bind. The id comes before the name, and the compiler does not notice a swap of those two.
    static std::shared_ptr<DataBuffer> ScreenGroupNotifyStartDeskTopSyncMsg(int sequence, std::string& videoIp,
                                                                            int videoPort,
                                                                            std::string& deviceIdentifier,
                                                                            std::string& deviceName);
    // All three texts have to be passed whatever the result is, as empty strings when there is
    // nothing to send.
    static std::shared_ptr<DataBuffer> FileShareResponse(int sequence, int result, std::string token, std::string url,
                                                         std::string paramsKey);
    static std::shared_ptr<DataBuffer> FileShareControlMsg(int sequence, int command, int why);
    // The counts follow the result: 5 received and 2 failed are passed as result, 5, 2. No total
    // is passed.
    static std::shared_ptr<DataBuffer> FileShareResultMsg(int sequence, int result, int receiveCount, int failCount);
    // ---- end of Desktop and FileShare -----------------------------------------

    // ---- AirPlay (5) ---------------------------------------------------------
    static std::shared_ptr<DataBuffer> AirplayConfigRequest(int sequence, int authorizeMode);
    // failReason stays empty.
    static std::shared_ptr<DataBuffer> AirplayConfigResponse(int sequence, int resultType, int port,
                                                             std::string airplayName, std::string airplayTxt,
                                                             std::string airtunesName, std::string airtunesTxt);
    static std::shared_ptr<DataBuffer> AirplayCloseRequest(int sequence);
    // State and text come before the type, unlike the class's field order.
    static std::shared_ptr<DataBuffer> AirplayStatusResponse(int sequence, int state, std::string additionalInfo,
                                                             int type);
    static std::shared_ptr<DataBuffer> AirplayViewRequest(int sequence);
    // failReason stays empty.
    static std::shared_ptr<DataBuffer> AirplayViewResponse(int sequence, int resultType);
    // ---- end of AirPlay -------------------------------------------------------

    // ---- AVFile (8) ----------------------------------------------------------
    // The uri comes before type and name, unlike the class's field order.
    static std::shared_ptr<DataBuffer> AVFileMediaFileUrlRequest(int sequence, int port, std::string uri, int type,
                                                                 std::string name, int width, int height);
    // result and reason go into the general response message, the same layout that the progress,
    // volume, pause and start replies use.
    static std::shared_ptr<DataBuffer> AVFileMediaFileUrlResponse(int sequence, int result, std::string reason);
    // playTime comes before isInitiative; both are int, so exchanging them compiles.
    static std::shared_ptr<DataBuffer> AVFilePlaytimeResponse(int sequence, int playTime, int isInitiative,
                                                              std::string videoId);
    // progress is stored without clamping or scaling, so the caller must already use the range and
    // unit that the receiver expects.
    static std::shared_ptr<DataBuffer> AVFileProgressSetRequest(int sequence, double progress);
    static std::shared_ptr<DataBuffer> AVFileProgressSetResponse(int sequence, int result, std::string reason);
    static std::shared_ptr<DataBuffer> AVFileMediaVolumeSetRequest(int sequence, int increment);
    static std::shared_ptr<DataBuffer> AVFileMediaVolumeSetResponse(int sequence, int result, std::string reason);
    static std::shared_ptr<DataBuffer> AVFileMediaPauseSetRequest(int sequence);
    static std::shared_ptr<DataBuffer> AVFileMediaPauseSetResponse(int sequence, int result, std::string reason);
    static std::shared_ptr<DataBuffer> AVFileMediaStartPlayRequest(int sequence);
    static std::shared_ptr<DataBuffer> AVFileMediaStartPlayResponse(int sequence, int result, std::string reason);
    // The matching reply is AVFileMediaPlayQuitResponse, which carries an int type instead of a
    // result and reason.
    static std::shared_ptr<DataBuffer> AVFileMediaQuitPlayRequest(int sequence);
    // End, error, paused and playing take the same arguments and differ only in cmd num. The error
    // form therefore carries no error code or text, just the videoId.
    static std::shared_ptr<DataBuffer> AVFileMediaPlayEndResponse(int sequence, std::string videoId);
    static std::shared_ptr<DataBuffer> AVFileMediaPlayErrorResponse(int sequence, std::string videoId);
    static std::shared_ptr<DataBuffer> AVFileMediaPlayPausedResponse(int sequence, std::string videoId);
    static std::shared_ptr<DataBuffer> AVFileMediaPlayIngResponse(int sequence, std::string videoId);
    // Takes no videoId, unlike the four play state builders above.
    static std::shared_ptr<DataBuffer> AVFileMediaPlayQuitResponse(int sequence, int type);
    // Carries no new url: the message is a header alone.
    static std::shared_ptr<DataBuffer> AVFileMediaChangeUrlRequest(int sequence);
    static std::shared_ptr<DataBuffer> AVFileMediaLcxServerRequest(int sequence);
    // Address before port, unlike the class's field order.
    static std::shared_ptr<DataBuffer> AVFileMediaLcxServerResponse(int sequence, std::string serverIp,
                                                                    int serverPort);
    // ---- end of AVFile --------------------------------------------------------

    // ---- Picture (9) ---------------------------------------------------------
    // The uri comes right after the port, although the class holds it last.
    static std::shared_ptr<DataBuffer> PictureUrlRequest(int sequence, int port, std::string uri, int animation,
                                                         double maxZoomIn, std::string md5);
    // Gives result and reason but names no image; PicturePlayResultResponse is the one that adds
    // an imageId.
    static std::shared_ptr<DataBuffer> PictureUrlResponse(int sequence, int resultType, std::string failReason);
    static std::shared_ptr<DataBuffer> PicturePlayQuitRequest(int sequence);
    static std::shared_ptr<DataBuffer> PicturePlayQuitResponse(int sequence, int type);
    // DLResultMessage in PictureConverter.cpp has these same three fields. Its imageId uses the
    // legacy key FilePath, the key that uri has in the url message.
    static std::shared_ptr<DataBuffer> PicturePlayResultResponse(int sequence, int resultType, std::string failReason,
                                                                 std::string imageId);
    // Centre first, then the factor or angle (the class holds that first).
    static std::shared_ptr<DataBuffer> PictureScaleRequest(int sequence, double centerX, double centerY, double scale,
                                                           std::string imageId);
    // PictureConverter.cpp lists one scale class for numbers 4 and 104, so a change to its fields
    // alters request and reply together.
    static std::shared_ptr<DataBuffer> PictureScaleResponse(int sequence, double centerX, double centerY, double scale,
                                                            std::string imageId);
    // In the legacy form the angle uses the key Scale and the centre ScaleX and ScaleY. A centre
    // of 100, 50 with angle 90 gives Scale 90, ScaleX 100, ScaleY 50; taken for a scale message,
    // that would mean a factor of 90.
    static std::shared_ptr<DataBuffer> PictureRotateRequest(int sequence, double centerX, double centerY,
                                                            double rotateAngle, std::string imageId);
    // Numbers 5 and 105 likewise share one class, so the reply repeats centre, angle and image id.
    static std::shared_ptr<DataBuffer> PictureRotateResponse(int sequence, double centerX, double centerY,
                                                             double rotateAngle, std::string imageId);
    static std::shared_ptr<DataBuffer> PictureLcxServerRequest(int sequence);
    // Address before port. In the converter's table the server response layout belongs to number
    // 106 alone, while 6 is a header without fields.
    static std::shared_ptr<DataBuffer> PictureLcxServerResponse(int sequence, std::string lcxServerIp,
                                                                int lcxServerPort);
    // ---- end of Picture -------------------------------------------------------

    // ---- WebRTC (10) ---------------------------------------------------------
    static std::shared_ptr<DataBuffer> WebRTCStartRequest(int sequence, int displayMode, int authorizeMode);
    // Has no ports, unlike AVStreamStartResponse: in WebRTC the media path is settled through the
    // descriptions and candidates sent by the builders below.
    static std::shared_ptr<DataBuffer> WebRTCStartResponse(int sequence, int resultType, std::string failReason);
    static std::shared_ptr<DataBuffer> WebRTCQuitRequest(int sequence);
    static std::shared_ptr<DataBuffer> WebRTCQuitResponse(int sequence, int type);
    // sdp is the session description as text. type is an int here, while the WebRTC API names
    // description types with words such as offer and answer, so the caller has to map them.
    static std::shared_ptr<DataBuffer> WebRTCSdpDescRequest(int sequence, int type, std::string sdp);
    static std::shared_ptr<DataBuffer> WebRTCSdpDescResponse(int sequence, int type, std::string sdp);
    // sdpMid and sdpMLineIndex both point at a media section of the description; the index counts
    // from 0, so the second section is 1. A peer can add a candidate only once it holds a remote
    // description, so send the description first.
    static std::shared_ptr<DataBuffer> WebRTCCandidateRequest(int sequence, std::string sdpMid, int sdpMLineIndex,
                                                              std::string candidate);
    // sdpMid and candidate are strings on either side of an int, so exchanging them still
    // compiles.
    static std::shared_ptr<DataBuffer> WebRTCCandidateResponse(int sequence, std::string sdpMid, int sdpMLineIndex,
                                                               std::string candidate);
    static std::shared_ptr<DataBuffer> WebRTCRendererSizeReport(int sequence, int screenWidth, int screenHeight);
    // Takes no reason; WebRTCStartResponse is the builder with a result code and text.
    static std::shared_ptr<DataBuffer> WebRTCViewRefused(int sequence);
    static std::shared_ptr<DataBuffer> WebRTCViewRequest(int sequence);
    // ---- end of WebRTC --------------------------------------------------------

    // ---- DocFile (11) --------------------------------------------------------
    // uri before the open flag (true when not 0), unlike the class's order.
    static std::shared_ptr<DataBuffer> DocFileUrlRequest(int sequence, int port, std::string uri, int open,
                                                         std::string name, std::string md5);
    // Takes a reason text, which DocFileRequestResultResponse does not.
    static std::shared_ptr<DataBuffer> DocFileDlResultResponse(int sequence, int result, std::string reason);
    // No argument names the document, so the caller cannot state here which one is meant.
    static std::shared_ptr<DataBuffer> DocFileUrlCancelRequest(int sequence);
    // failReason stays empty.
    static std::shared_ptr<DataBuffer> DocFileRequestResultResponse(int sequence, int result);
    static std::shared_ptr<DataBuffer> DocFileLcxServerRequest(int sequence);
    // Address before port, unlike the class's field order.
    static std::shared_ptr<DataBuffer> DocFileLcxServerResponse(int sequence, std::string serverIp, int serverPort);
    // Fills state, clientIp and clientPort only; the payload still carries all ten keys.
    static std::shared_ptr<DataBuffer> DocFileLcxFileshareRequest(int sequence, int state, std::string clientIp,
                                                                  int clientPort);
    // Fills everything but state (stays -1), clientIp and clientPort. The file
    // size is 32-bit here (widened with its sign), although the message and its
    // payload carry 64 bits.
    static std::shared_ptr<DataBuffer> DocFileLcxFileshareResponse(int sequence, int serverPort, int fileSize,
                                                                   std::string mimeType, std::string fileName,
                                                                   std::string fileMd5, std::string modelName,
                                                                   int source);
    // ---- end of DocFile -------------------------------------------------------

    // ---- DesktopCast (12) ----------------------------------------------------
    static std::shared_ptr<DataBuffer> DesktopCastRequest(int sequence, bool isCasting, std::string roomId,
                                                          std::string ip, int port, int count);  // 12/101
    // The numbers run against the pattern of AVFile, where replies start at 101: here the request
    // is 101 and the response 1. Code that infers direction from the number gets this family
    // wrong. The arguments are identical, so mixing up the two calls compiles.
    static std::shared_ptr<DataBuffer> DesktopCastResponse(int sequence, bool isCasting, std::string roomId,
                                                           std::string ip, int port, int count);  // 12/1
    // ---- end of DesktopCast ---------------------------------------------------
};
