// Family 8: playing a media file given by its URL (open, progress, volume,
// pause, start, quit, change URL, relay server) and the player's reports. The
// responses use the shared SDK_Message bases; pause, start, quit, change URL and
// relay server requests are header-only. No part of the receiver interprets the
// values (units of playTime, scale of progress) beyond carrying them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/MessageHeader.h"

namespace SDK_AVFile {

// Cmd nums of cmd type 8, named after their messages.
enum CmdNum : int {
    UrlRequest = 1,
    UrlResponse = 101,
    PlayTimeResponse = 102,
    PlayProgressRequest = 3,
    PlayProgressResponse = 103,
    VolumeRequest = 4,
    VolumeResponse = 104,
    PauseRequest = 6,
    PauseResponse = 106,
    PlayRequest = 7,
    PlayResponse = 107,
    QuitPlayRequest = 8,
    PlayEnded = 109,
    PlayError = 110,
    PlayPaused = 111,
    Playing = 112,
    QuitPlayResponse = 113,
    ChangeUrlRequest = 14,
    RelayServerRequest = 15,
    RelayServerResponse = 115,
};

// 8/1: play the media file at uri.
class CMDHUB_EXPORT FileInfoMessage : public SDK_Message::MessageHeader {
public:
    FileInfoMessage() = default;
    explicit FileInfoMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    FileInfoMessage(const FileInfoMessage&) = default;
    FileInfoMessage& operator=(const FileInfoMessage&) = default;
    ~FileInfoMessage() override;

    int32_t port = 0;
    int32_t type = 0;
    std::string name;
    std::string uri;
    int32_t width = 0;
    int32_t height = 0;
};

// 8/102: the play time.
class CMDHUB_EXPORT PlayTimeMessage : public SDK_Message::MessageHeader {
public:
    PlayTimeMessage() = default;
    explicit PlayTimeMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    PlayTimeMessage(const PlayTimeMessage&) = default;
    PlayTimeMessage& operator=(const PlayTimeMessage&) = default;
    ~PlayTimeMessage() override;

    int32_t playTime = 0;
    int32_t isInitiative = 0;  // an integer on the wire, not true/false
    std::string videoId;
};

// 8/3: seek to a play progress.
class CMDHUB_EXPORT PlayProgressMessage : public SDK_Message::MessageHeader {
public:
    PlayProgressMessage() = default;
    explicit PlayProgressMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    PlayProgressMessage(const PlayProgressMessage&) = default;
    PlayProgressMessage& operator=(const PlayProgressMessage&) = default;
    ~PlayProgressMessage() override;

    double progress = 0.0;
};

// 8/4: change the volume by a step.
class CMDHUB_EXPORT VolumeSettingMessage : public SDK_Message::MessageHeader {
public:
    VolumeSettingMessage() = default;
    explicit VolumeSettingMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    VolumeSettingMessage(const VolumeSettingMessage&) = default;
    VolumeSettingMessage& operator=(const VolumeSettingMessage&) = default;
    ~VolumeSettingMessage() override;

    int32_t increment = 0;
};

// 8/109 ended, 8/110 error, 8/111 paused, 8/112 playing: the state is the cmd num.
class CMDHUB_EXPORT PlayStateMessage : public SDK_Message::MessageHeader {
public:
    PlayStateMessage() = default;
    explicit PlayStateMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    PlayStateMessage(const PlayStateMessage&) = default;
    PlayStateMessage& operator=(const PlayStateMessage&) = default;
    ~PlayStateMessage() override;

    std::string videoId;
};

}  // namespace SDK_AVFile
