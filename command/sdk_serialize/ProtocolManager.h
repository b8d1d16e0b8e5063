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

class CMDHUB_EXPORT ProtocolManager {
public:
    // The device record callers pass to the session device builders; copied
    // field by field into an SDK_Session::DeviceInfo.
    struct DeviceInfo {
        struct Function {
            int type = 0;
            int state = 0;
        };
        std::string identity;
        std::string name;
        int type = 0;
        int protoVersion = 0;
        std::string deviceVersion;
        std::list<Function> functions;
    };

    // ---- Ping (0) and Session (1) ------------------------------------------
    static std::shared_ptr<DataBuffer> Ping();  // sequence 0, never logged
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
    static std::shared_ptr<DataBuffer> SessionDisconnectResponse(int sequence);
    static std::shared_ptr<DataBuffer> SessionFullScreenRequest(int sequence, bool fullScreen);
    static std::shared_ptr<DataBuffer> SessionFullScreenReport(int sequence, bool fullScreen);
    static std::shared_ptr<DataBuffer> SessionDisplayCountReport(int sequence, int numOfWindows);
    static std::shared_ptr<DataBuffer> SessionPingSwitchOnRequest(int sequence);
    static std::shared_ptr<DataBuffer> SessionPingSwitchOffRequest(int sequence);
    static std::shared_ptr<DataBuffer> SessionScreenLockStateReport(int sequence, bool windowsLocked);
    // Stamped with the calendar time in whole seconds, not milliseconds.
    static std::shared_ptr<DataBuffer> SessionServerUndefinedMsgReport(int sequence, std::string message);
    static std::shared_ptr<DataBuffer> SessionControlGrantReport(int sequence, bool granted,
                                                                 std::list<DeviceInfo> devices);
    static std::shared_ptr<DataBuffer> SessionControlQuitRequest(int sequence);
    static std::shared_ptr<DataBuffer> SessionDeviceStateReport(int sequence, bool connected, DeviceInfo info);
    static std::shared_ptr<DataBuffer> SessionDeviceStateRequest(int sequence, DeviceInfo info);
    static std::shared_ptr<DataBuffer> SessionMouseSateReport(int sequence, bool isInsert);
    static std::shared_ptr<DataBuffer> SessionLockModeReport(int sequence, bool lockMode);
    static std::shared_ptr<DataBuffer> SessionLockModeRequest(int sequence, bool lockMode);
    static std::shared_ptr<DataBuffer> SessionFlexibleMessageReport(int sequence, std::string payload);
    static std::shared_ptr<DataBuffer> SessionFlexibleMessafeResponse(int sequence, std::string payload);
    // ---- end of Ping and Session --------------------------------------------

    // ---- AVStream (6) and Camera (7) -----------------------------------------
    static std::shared_ptr<DataBuffer> AVStreamViewRequest(int sequence, int bitrate);
    static std::shared_ptr<DataBuffer> AVStreamViewResponse(int sequence);
    static std::shared_ptr<DataBuffer> AVStreamStartRequest(int sequence, int displayMode, int authorizeMode);
    // The bitrate comes before the feedback port (the class declares ctcpPort first).
    static std::shared_ptr<DataBuffer> AVStreamStartResponse(int sequence, int resultType, std::string failReason,
                                                             int videoPort, int audioPort, int bitrate,
                                                             unsigned short ctcpPort);
    static std::shared_ptr<DataBuffer> AVStreamQuitRequest(int sequence);
    static std::shared_ptr<DataBuffer> AVStreamQuitResponse(int sequence, int type);
    static std::shared_ptr<DataBuffer> AVStreamDisplayDirectionRequest(int sequence, int orientation, int screenWidth,
                                                                       int screenHeight);
    static std::shared_ptr<DataBuffer> AVStreamDisplaySizeResponse(int sequence, int screenWidth, int screenHeight,
                                                                   bool keepSending, int desireFps);
    static std::shared_ptr<DataBuffer> AVStreamTouchSwitchRequest(int sequence, int toggle);  // true when not 0
    static std::shared_ptr<DataBuffer> AVStreamTouchSwitchResponse(int sequence, int resultType, std::string failReason,
                                                                   int udpServerPort);
    static std::shared_ptr<DataBuffer> AVStreamRationSwitchRequest(int sequence, int fill);  // true when not 0
    static std::shared_ptr<DataBuffer> AVStreamSoftKeyboardRequest(int sequence);
    static std::shared_ptr<DataBuffer> AVStreamPPTStatusRequest(int sequence, bool pptMode);
    static std::shared_ptr<DataBuffer> AVStreamPPTOperateReport(int sequence, int operate);
    static std::shared_ptr<DataBuffer> AVStreamScreenAskPreview(int sequence, int videoPort, int previewWidth,
                                                                int previewHeight, int bitrate);
    static std::shared_ptr<DataBuffer> AVStreamScreenPreviewExit(int sequence);
    static std::shared_ptr<DataBuffer> AVStreamScreenPreviewDeny(int sequence);
    // The rotation comes first.
    static std::shared_ptr<DataBuffer> AVStreamScreenPreviewRotation(int sequence, int rotation, int previewWidth,
                                                                     int previewHeight);
    static std::shared_ptr<DataBuffer> AVStreamScreenRequestKeyFrame(int sequence);
    static std::shared_ptr<DataBuffer> CameraStartRequest(int sequence, int displayMode);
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
    static std::shared_ptr<DataBuffer> RemoteControlPortResponse(int sequence, int resultType, std::string failReason,
                                                                 int port, int touchState);
    static std::shared_ptr<DataBuffer> RemoteControlQuitRequest(int sequence);
    static std::shared_ptr<DataBuffer> RemoteControlQuitResponse(int sequence, int type);
    static std::shared_ptr<DataBuffer> RemoteControlKeyboardTextRequest(int sequence, std::string content);
    static std::shared_ptr<DataBuffer> RemoteControlKeyboardBackspaceRequest(int sequence);
    static std::shared_ptr<DataBuffer> RemoteControlMouseLeftBtnPress(int sequence, int timestamp, int enable, double x,
                                                                      double y);
    static std::shared_ptr<DataBuffer> RemoteControlMouseLeftBtnRelease(int sequence, int timestamp, int enable,
                                                                        double x, double y);
    static std::shared_ptr<DataBuffer> RemoteControlMouseRightBtnPress(int sequence, int timestamp, int enable,
                                                                       double x, double y);
    static std::shared_ptr<DataBuffer> RemoteControlMouseRightBtnRelease(int sequence, int timestamp, int enable,
                                                                         double x, double y);
    static std::shared_ptr<DataBuffer> RemoteControlMouseMoveRequest(int sequence, int timestamp, int enable, double x,
                                                                     double y);
    static std::shared_ptr<DataBuffer> RemoteControlMouseLeftBtnClick(int sequence, int timestamp, int enable, double x,
                                                                      double y);
    static std::shared_ptr<DataBuffer> RemoteControlMouseRightBtnClick(int sequence, int timestamp, int enable,
                                                                       double x, double y);
    static std::shared_ptr<DataBuffer> RemoteControlMouseLeftBtnDClick(int sequence, int timestamp, int enable,
                                                                       double x, double y);
    static std::shared_ptr<DataBuffer> RemoteControlMouseWheelRequest(int sequence, int timestamp, int enable, double x,
                                                                      double y);
    static std::shared_ptr<DataBuffer> RemoteControlFuncDirectionRequest(int sequence, int timestamp, int direction);
    static std::shared_ptr<DataBuffer> RemoteControlFuncVolumeRequest(int sequence, int timestamp, int increment);
    static std::shared_ptr<DataBuffer> RemoteControlFuncFunctionRequest(int sequence, int timestamp, int function);
    static std::shared_ptr<DataBuffer> RemoteControlUdpKeepAlive(int sequence);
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
    static std::shared_ptr<DataBuffer> DesktopStartRequest(int sequence, std::string clientIp, int port);
    static std::shared_ptr<DataBuffer> DesktopQuitRequest(int sequence);
    static std::shared_ptr<DataBuffer> DesktopQuitResponse(int sequence, int type);
    static std::shared_ptr<DataBuffer> DesktopKeyFrameRequest(int sequence);
    static std::shared_ptr<DataBuffer> DesktopMarkStateMsg(int sequence, bool state);
    static std::shared_ptr<DataBuffer> DesktopMarkModeMsg(int sequence, bool mode, int penColor);
    // The texts are read, never changed.
    static std::shared_ptr<DataBuffer> ScreenGroupStartDeskTopSyncMsg(int sequence, std::string& clientIp, int port,
                                                                      std::string& deviceId);
    static std::shared_ptr<DataBuffer> ScreenGroupNotifyStartDeskTopSyncMsg(int sequence, std::string& videoIp,
                                                                            int videoPort,
                                                                            std::string& deviceIdentifier,
                                                                            std::string& deviceName);
    static std::shared_ptr<DataBuffer> FileShareResponse(int sequence, int result, std::string token, std::string url,
                                                         std::string paramsKey);
    static std::shared_ptr<DataBuffer> FileShareControlMsg(int sequence, int command, int why);
    static std::shared_ptr<DataBuffer> FileShareResultMsg(int sequence, int result, int receiveCount, int failCount);
    // ---- end of Desktop and FileShare -----------------------------------------
};
