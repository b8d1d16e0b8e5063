// Command families carried in the cmd type byte of every message. The numbers
// 2 and 15 to 18 name no family; the codecs treat them like any unknown value.
#pragma once

enum class CmdType : int {
    Ping = 0,
    Session = 1,
    RemoteControl = 3,   // namespace SDK_Control
    Desktop = 4,
    AirPlay = 5,
    AVStream = 6,
    Camera = 7,          // same classes as AVStream (SDK_AVStream)
    AVFile = 8,
    Picture = 9,
    WebRTC = 10,
    DocFile = 11,
    DesktopCast = 12,
    Quiz = 13,
    MultiPicture = 14,
    ScreenGroup = 19,
    FileShare = 20,
};
