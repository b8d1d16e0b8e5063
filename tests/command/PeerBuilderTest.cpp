// Builders of AVStream, Camera, RemoteControl, ScreenGroup, Desktop and
// FileShare: constants, argument orders and bare versus delimited framing.
#include <gtest/gtest.h>

#include "BuilderTestUtil.h"
#include "command/sdk_serialize/ProtocolManager.h"

using namespace codectest;
using PM = ProtocolManager;

namespace {
// Expected body for builders that carry only a timestamp. The word replaces a number, as the time
// of the call cannot be written into a fixed table.
const char* kNow = R"({"timestamp": "now"})";
}

// AVStream messages use command type 6 and Camera messages type 7, with the same keys in the
// bodies they have in common. Camera builders take fewer arguments and fill in the rest: the start
// request writes authorizeMode 0, the start response writes bitrate and ctcpPort as 0, and the
// size response writes keepSending true with desireFps 30. A key changed for one family should be
// checked against the other.
TEST(PeerBuilders, AVStreamAndCamera)
{
    // The columns are label, call, command type, command number, sequence, framing flag and
    // expected JSON. The first argument of each call is the sequence. Neighbouring arguments are
    // often plain integers, so the compiler cannot catch a swap; distinct values do.
    // AVStreamStartResponse takes 512 as bitrate and then 49201 as ctcpPort, and
    // AVStreamScreenPreviewRotation takes rotation 90 before the size 320 by 180. Switches are
    // reduced to 0 or 1: toggle 5 and fill -2 both come out as 1. Port 65535 must stay positive,
    // where a signed 16-bit field would turn it into -1.
    const std::vector<BuilderCase> cases = {
        {"AVStreamViewRequest", [] { return PM::AVStreamViewRequest(100, 512); }, 6, 101, 100, true,
         R"({"bitrate":512})"},
        {"AVStreamViewResponse", [] { return PM::AVStreamViewResponse(1); }, 6, 1, 1, true, kNow},
        {"AVStreamStartRequest", [] { return PM::AVStreamStartRequest(2, 1, 2); }, 6, 2, 2, true,
         R"({"displayMode":1,"authorizeMode":2})"},
        {"AVStreamStartResponse: bitrate before feedback port",
         [] { return PM::AVStreamStartResponse(3, 1, "", 49200, 49300, 512, 49201); }, 6, 102, 3, true,
         R"({"resultType":1,"failReason":"","videoPort":49200,"audioPort":49300,"bitrate":512,"ctcpPort":49201})"},
        {"AVStreamStartResponse feedback port 65535 unsigned",
         [] { return PM::AVStreamStartResponse(3, -101, "Max Screen Count", 0, 0, 512, 65535); }, 6, 102, 3, true,
         R"({"resultType":-101,"failReason":"Max Screen Count","videoPort":0,"audioPort":0,"bitrate":512,
             "ctcpPort":65535})"},
        {"AVStreamQuitRequest", [] { return PM::AVStreamQuitRequest(4); }, 6, 3, 4, true, kNow},
        {"AVStreamQuitResponse", [] { return PM::AVStreamQuitResponse(5, 1); }, 6, 103, 5, true, R"({"type":1})"},
        {"AVStreamDisplayDirectionRequest", [] { return PM::AVStreamDisplayDirectionRequest(6, 1, 2, 3); }, 6, 4, 6,
         true, R"({"orientation":1,"screenWidth":2,"screenHeight":3})"},
        {"AVStreamDisplaySizeResponse", [] { return PM::AVStreamDisplaySizeResponse(7, 960, 540, true, 30); }, 6, 105,
         7, true, R"({"screenWidth":960,"screenHeight":540,"keepSending":true,"desireFps":30})"},
        {"AVStreamDisplaySizeResponse false 15", [] { return PM::AVStreamDisplaySizeResponse(7, 1, 2, false, 15); }, 6,
         105, 7, true, R"({"screenWidth":1,"screenHeight":2,"keepSending":false,"desireFps":15})"},
        {"AVStreamTouchSwitchRequest 5", [] { return PM::AVStreamTouchSwitchRequest(8, 5); }, 6, 6, 8, true,
         R"({"toggle":1})"},
        {"AVStreamTouchSwitchRequest 0", [] { return PM::AVStreamTouchSwitchRequest(8, 0); }, 6, 6, 8, true,
         R"({"toggle":0})"},
        {"AVStreamTouchSwitchResponse", [] { return PM::AVStreamTouchSwitchResponse(9, 1, "", 49400); }, 6, 106, 9,
         true, R"({"resultType":1,"failReason":"","udpServerPort":49400})"},
        {"AVStreamRationSwitchRequest", [] { return PM::AVStreamRationSwitchRequest(10, -2); }, 6, 7, 10, true,
         R"({"fill":1})"},
        {"AVStreamSoftKeyboardRequest", [] { return PM::AVStreamSoftKeyboardRequest(11); }, 6, 108, 11, true, kNow},
        {"AVStreamPPTStatusRequest", [] { return PM::AVStreamPPTStatusRequest(12, true); }, 6, 9, 12, true,
         R"({"pptMode":true})"},
        {"AVStreamPPTOperateReport", [] { return PM::AVStreamPPTOperateReport(13, 3); }, 6, 110, 13, true,
         R"({"operate":3})"},
        {"AVStreamScreenAskPreview", [] { return PM::AVStreamScreenAskPreview(14, 49200, 320, 180, 256); }, 6, 111, 14,
         true, R"({"videoPort":49200,"previewWidth":320,"previewHeight":180,"rotation":0,"bitrate":256})"},
        {"AVStreamScreenPreviewExit", [] { return PM::AVStreamScreenPreviewExit(15); }, 6, 112, 15, true, kNow},
        {"AVStreamScreenPreviewDeny", [] { return PM::AVStreamScreenPreviewDeny(16); }, 6, 10, 16, true, kNow},
        {"AVStreamScreenPreviewRotation: rotation first", [] { return PM::AVStreamScreenPreviewRotation(17, 90, 320, 180); },
         6, 11, 17, true, R"({"videoPort":0,"previewWidth":320,"previewHeight":180,"rotation":90,"bitrate":0})"},
        {"AVStreamScreenRequestKeyFrame", [] { return PM::AVStreamScreenRequestKeyFrame(18); }, 6, 113, 18, true, kNow},
        {"CameraStartRequest", [] { return PM::CameraStartRequest(19, 4); }, 7, 2, 19, true,
         R"({"displayMode":4,"authorizeMode":0})"},
        {"CameraStartResponse", [] { return PM::CameraStartResponse(20, 1, "", 49200, 49300); }, 7, 102, 20, true,
         R"({"resultType":1,"failReason":"","videoPort":49200,"audioPort":49300,"bitrate":0,"ctcpPort":0})"},
        {"CameraQuitRequest", [] { return PM::CameraQuitRequest(21); }, 7, 3, 21, true, kNow},
        {"CameraQuitResponse", [] { return PM::CameraQuitResponse(22, 1); }, 7, 103, 22, true, R"({"type":1})"},
        {"CameraDisplayDirectionRequest", [] { return PM::CameraDisplayDirectionRequest(23, 1, 2, 3); }, 7, 4, 23, true,
         R"({"orientation":1,"screenWidth":2,"screenHeight":3})"},
        {"CameraDisplaySizeResponse", [] { return PM::CameraDisplaySizeResponse(24, 640, 360); }, 7, 105, 24, true,
         R"({"screenWidth":640,"screenHeight":360,"keepSending":true,"desireFps":30})"},
    };
    // The builders run only when a case is checked, not while the table is filled, so the
    // timestamps are taken at that moment.
    for (const auto& c : cases)
        RunBuilderCase(c);
}

// RemoteControl is command type 3 and the ScreenGroup messages here are type 19. Within type 3,
// the mouse, function key and keep-alive messages use sequence 0 and the other framing flag, while
// the port, quit and keyboard messages carry a real sequence. A builder moved from one group to
// the other would change both columns.
TEST(PeerBuilders, RemoteControlAndScreenGroup)
{
    // Shared by the nine mouse builders, numbers 21 to 29, which are called with identical
    // arguments, so only the command number tells them apart. The timestamp is the caller's 1000,
    // not the current time. Coordinates are floating point: x keeps its half, and the integer 100
    // passed for y is written as 100.0.
    const char* mouse = R"({"timestamp":1000,"enable":1,"x":32767.5,"y":100.0})";
    // Not const, because the port cases are appended further down. Any nonzero enable is written
    // as 1, so 2 becomes 1 while 0 stays 0. Signed values pass through unchanged, such as
    // resultType -100 and a volume increment of -1. Empty strings are still written: the
    // close-share request keeps all three of its keys with empty values.
    std::vector<BuilderCase> cases = {
        {"RemoteControlPortRequest", [] { return PM::RemoteControlPortRequest(100, 0); }, 3, 1, 100, true,
         R"({"requestType":0})"},
        {"RemoteControlPortResponse withdraw", [] { return PM::RemoteControlPortResponse(101, -100, "", 0, 2); }, 3, 101,
         101, true, R"({"resultType":-100,"failReason":"","port":0,"touchState":2})"},
        {"RemoteControlQuitRequest", [] { return PM::RemoteControlQuitRequest(1); }, 3, 2, 1, true, kNow},
        {"RemoteControlQuitResponse", [] { return PM::RemoteControlQuitResponse(2, 5); }, 3, 102, 2, true,
         R"({"type":5})"},
        {"RemoteControlKeyboardTextRequest", [] { return PM::RemoteControlKeyboardTextRequest(3, "hi"); }, 3, 3, 3,
         true, R"({"content":"hi"})"},
        {"RemoteControlKeyboardBackspaceRequest", [] { return PM::RemoteControlKeyboardBackspaceRequest(4); }, 3, 4, 4,
         true, kNow},
        {"RemoteControlMouseLeftBtnPress", [] { return PM::RemoteControlMouseLeftBtnPress(0, 1000, 1, 32767.5, 100); },
         3, 21, 0, false, mouse},
        {"RemoteControlMouseLeftBtnRelease", [] { return PM::RemoteControlMouseLeftBtnRelease(0, 1000, 1, 32767.5, 100); },
         3, 22, 0, false, mouse},
        {"RemoteControlMouseRightBtnPress", [] { return PM::RemoteControlMouseRightBtnPress(0, 1000, 1, 32767.5, 100); },
         3, 23, 0, false, mouse},
        {"RemoteControlMouseRightBtnRelease",
         [] { return PM::RemoteControlMouseRightBtnRelease(0, 1000, 1, 32767.5, 100); }, 3, 24, 0, false, mouse},
        {"RemoteControlMouseMoveRequest", [] { return PM::RemoteControlMouseMoveRequest(0, 1000, 1, 32767.5, 100); }, 3,
         25, 0, false, mouse},
        {"RemoteControlMouseLeftBtnClick", [] { return PM::RemoteControlMouseLeftBtnClick(0, 1000, 1, 32767.5, 100); },
         3, 26, 0, false, mouse},
        {"RemoteControlMouseRightBtnClick", [] { return PM::RemoteControlMouseRightBtnClick(0, 1000, 1, 32767.5, 100); },
         3, 27, 0, false, mouse},
        {"RemoteControlMouseLeftBtnDClick", [] { return PM::RemoteControlMouseLeftBtnDClick(0, 1000, 1, 32767.5, 100); },
         3, 28, 0, false, mouse},
        {"RemoteControlMouseWheelRequest", [] { return PM::RemoteControlMouseWheelRequest(0, 1000, 1, 32767.5, 100); },
         3, 29, 0, false, mouse},
        {"enable 2 is written as 1", [] { return PM::RemoteControlMouseMoveRequest(0, 1000, 2, 0, 0); }, 3, 25, 0, false,
         R"({"timestamp":1000,"enable":1,"x":0.0,"y":0.0})"},
        {"enable 0", [] { return PM::RemoteControlMouseMoveRequest(0, 1000, 0, 0, 0); }, 3, 25, 0, false,
         R"({"timestamp":1000,"enable":0,"x":0.0,"y":0.0})"},
        {"RemoteControlFuncDirectionRequest", [] { return PM::RemoteControlFuncDirectionRequest(0, 1000, 2); }, 3, 61, 0,
         false, R"({"timestamp":1000,"direction":2})"},
        {"RemoteControlFuncVolumeRequest", [] { return PM::RemoteControlFuncVolumeRequest(0, 1000, -1); }, 3, 62, 0,
         false, R"({"timestamp":1000,"increment":-1})"},
        {"RemoteControlFuncFunctionRequest", [] { return PM::RemoteControlFuncFunctionRequest(0, 1000, 3); }, 3, 63, 0,
         false, R"({"timestamp":1000,"function":3})"},
        {"RemoteControlUdpKeepAlive", [] { return PM::RemoteControlUdpKeepAlive(0); }, 3, 81, 0, false, kNow},
        {"ScreenGroupServerCloseShareRequest", [] { return PM::ScreenGroupServerCloseShareRequest(5, "", "", ""); }, 19,
         2, 5, true, R"({"sessionId":"","audioDeviceId":"","videoDeviceId":""})"},
    };
    // The builder takes the port as text and writes a number, and these pairs fix the conversion.
    // Leading spaces and a sign are accepted, and reading stops at the first character that is not
    // a digit, so "49400x" gives 49400 but "x49400" gives 0. Empty text also gives 0 instead of
    // throwing as std::stoi would. A number too large for the type gives 0, not the largest value,
    // and -3 is passed on without a range check.
    const std::vector<std::pair<std::string, int>> ports = {
        {"49400", 49400}, {"49400x", 49400}, {"", 0}, {"x49400", 0}, {"  +12", 12}, {"-3", -3},
        {"99999999999999999999", 0}};
    // The pair is copied into the lambda, so each stored case keeps its own text. The expected
    // port is joined in without quotes because the JSON must hold a number, although the argument
    // is a string.
    for (const auto& p : ports)
        cases.push_back({"ScreenGroupServerStartRemoteControl '" + p.first + "'",
                         [p] { return PM::ScreenGroupServerStartRemoteControl(6, p.first); }, 19, 103, 6, true,
                         "{\"port\":" + std::to_string(p.second) + "}"});
    for (const auto& c : cases)
        RunBuilderCase(c);
}

// Desktop messages are command type 4 and FileShare messages type 20. The two ScreenGroup desktop
// sync builders also belong to type 4, as numbers 7 and 107, unlike the ScreenGroup builders of
// type 19 tested above, so the name prefix does not tell the command type.
TEST(PeerBuilders, DesktopAndFileShare)
{
    // Named strings rather than literals, so that the check at the end can look at them after the
    // calls. The lambdas capture them by reference, so they must outlive the table.
    std::string ip = "10.0.0.7", id = "rx-uuid", name = "Main";
    // Argument order differs between similar builders: DesktopPrepareResponse takes the size, then
    // port 49425, then the address, while the two ScreenGroup sync builders take the address
    // before the port. Key names differ as well, with clientIp and port in the request but videoIp
    // and videoPort in the notification, which also writes isOnlyToMain as false without an
    // argument for it. The mark builders take a bool but write a number, so true becomes state 1
    // and false becomes mode 0.
    const std::vector<BuilderCase> cases = {
        {"DesktopPrepareRequest", [] { return PM::DesktopPrepareRequest(1, 1920, 1080); }, 4, 1, 1, true,
         R"({"screenWidth":1920,"screenHeight":1080})"},
        {"DesktopPrepareResponse: sizes before port and address",
         [] { return PM::DesktopPrepareResponse(2, 1, "", 1920, 1080, 49425, "10.0.0.2"); }, 4, 101, 2, true,
         R"({"resultType":1,"failReason":"","screenWidth":1920,"screenHeight":1080,"videoPort":49425,
             "videoIp":"10.0.0.2"})"},
        {"DesktopStartRequest", [] { return PM::DesktopStartRequest(3, "10.0.0.3", 49426); }, 4, 2, 3, true,
         R"({"clientIp":"10.0.0.3","port":49426})"},
        {"DesktopQuitRequest", [] { return PM::DesktopQuitRequest(4); }, 4, 3, 4, true, kNow},
        {"DesktopQuitResponse", [] { return PM::DesktopQuitResponse(5, 1); }, 4, 103, 5, true, R"({"type":1})"},
        {"DesktopKeyFrameRequest", [] { return PM::DesktopKeyFrameRequest(6); }, 4, 4, 6, true, kNow},
        {"DesktopMarkStateMsg", [] { return PM::DesktopMarkStateMsg(7, true); }, 4, 5, 7, true, R"({"state":1})"},
        {"DesktopMarkModeMsg", [] { return PM::DesktopMarkModeMsg(8, false, 255); }, 4, 6, 8, true,
         R"({"mode":0,"penColor":255})"},
        {"ScreenGroupStartDeskTopSyncMsg", [&] { return PM::ScreenGroupStartDeskTopSyncMsg(9, ip, 49427, id); }, 4, 7,
         9, true, R"({"clientIp":"10.0.0.7","port":49427,"deviceId":"rx-uuid"})"},
        {"ScreenGroupNotifyStartDeskTopSyncMsg",
         [&] { return PM::ScreenGroupNotifyStartDeskTopSyncMsg(10, ip, 49428, id, name); }, 4, 107, 10, true,
         R"({"videoIp":"10.0.0.7","videoPort":49428,"deviceIdentifier":"rx-uuid","deviceName":"Main",
             "isOnlyToMain":false})"},
        {"FileShareResponse accepted",
         [] { return PM::FileShareResponse(11, 100, "0123456789abcdef0123456789abcdef", "http://h/", ""); }, 20, 101,
         11, true, R"({"result":100,"token":"0123456789abcdef0123456789abcdef","url":"http://h/","paramsKey":""})"},
        {"FileShareControlMsg", [] { return PM::FileShareControlMsg(12, 1, 11); }, 20, 2, 12, true,
         R"({"command":1,"why":11})"},
        {"FileShareResultMsg", [] { return PM::FileShareResultMsg(13, 101, 0, 0); }, 20, 3, 13, true,
         R"({"result":101,"receiveCount":0,"failCount":0})"},
    };
    for (const auto& c : cases)
        RunBuilderCase(c);
    // Runs after the cases above have called the builders. Joining the three strings lets one
    // comparison notice a builder that emptied or altered any of them through its reference.
    EXPECT_EQ(ip + id + name, "10.0.0.7rx-uuidMain") << "reference arguments are left unchanged";
}
