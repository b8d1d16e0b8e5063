// Family 13: quiz mode changes, submitted and announced answers and the
// result of a selection of students.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "cmdhub_export.h"
#include "command/messages/MessageHeader.h"

namespace SDK_Quiz {

// Cmd nums of cmd type 13, named after their messages.
// 101 to 104 share one class; the num itself tells which change it is.
enum CmdNum : int {
    ResultSubmit = 5,
    ModeStateChangeFirst = 101,
    ModeStateChangeLast = 104,
    ResultAnnounce = 106,
    StuSelectResult = 107,
};

// One selected student.
class CMDHUB_EXPORT StudentInfo {
public:
    std::string id;
    std::string name;
};

// 13/5: a participant submits an answer.
class CMDHUB_EXPORT ResultSubmitMessage : public SDK_Message::MessageHeader {
public:
    ResultSubmitMessage() = default;
    explicit ResultSubmitMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    ResultSubmitMessage(const ResultSubmitMessage&) = default;
    ResultSubmitMessage& operator=(const ResultSubmitMessage&) = default;
    ~ResultSubmitMessage() override;

    std::string id;
    int32_t mode = 0;
    int32_t index = 0;
    std::string answer;
};

// 13/101 to 13/104: a change of the quiz mode or state; the cmd num tells which.
class CMDHUB_EXPORT ModeStateChangeMessage : public SDK_Message::MessageHeader {
public:
    ModeStateChangeMessage() = default;
    explicit ModeStateChangeMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    ModeStateChangeMessage(const ModeStateChangeMessage&) = default;
    ModeStateChangeMessage& operator=(const ModeStateChangeMessage&) = default;
    ~ModeStateChangeMessage() override;

    int32_t mode = 0;
    int32_t count = 0;
};

// 13/106: the announced result.
class CMDHUB_EXPORT ResultAnnounceMessage : public SDK_Message::MessageHeader {
public:
    ResultAnnounceMessage() = default;
    explicit ResultAnnounceMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    ResultAnnounceMessage(const ResultAnnounceMessage&) = default;
    ResultAnnounceMessage& operator=(const ResultAnnounceMessage&) = default;
    ~ResultAnnounceMessage() override;

    int32_t mode = 0;
    int32_t index = 0;
    std::string answer;
};

// 13/107: the result of a selection of students.
class CMDHUB_EXPORT StuSelectResultMessage : public SDK_Message::MessageHeader {
public:
    StuSelectResultMessage() = default;
    explicit StuSelectResultMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
    StuSelectResultMessage(const StuSelectResultMessage&) = default;
    StuSelectResultMessage& operator=(const StuSelectResultMessage&) = default;
    ~StuSelectResultMessage() override;

    int32_t mode = 0;
    std::list<StudentInfo> students;
};

}  // namespace SDK_Quiz
