// Family 13 converters. Known numbers: 5, 101 to 104, 106 and 107.
#include "command/messages/CmdType.h"
#include "command/messages/QuizMessages.h"
#include "command/sdk_serialize/ConverterSupport.h"
#include "command/sdk_serialize/QuizConverter.h"

using namespace SDK_Quiz;
using SDK_Message::MessageHeader;

constexpr int kFamily = static_cast<int>(CmdType::Quiz);

std::shared_ptr<DataBuffer> QuizMsgToEnvelope(const std::shared_ptr<MessageHeader>& message, bool delimited)
{
    if (!message)
        return {};
    if (message->cmdType != kFamily) {
        cmdcodec::PrintCmdTypeError(message->cmdType);
        return {};
    }
    switch (message->cmdNum) {
    case 5:
        return cmdcodec::WriteAs<ResultSubmitMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["id"] = m.id;
            j["mode"] = m.mode;
            j["index"] = m.index;
            j["answer"] = m.answer;
        });
    case 101:
    case 102:
    case 103:
    case 104:
        return cmdcodec::WriteAs<ModeStateChangeMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["mode"] = m.mode;
            j["count"] = m.count;
        });
    case 106:
        return cmdcodec::WriteAs<ResultAnnounceMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["mode"] = m.mode;
            j["index"] = m.index;
            j["answer"] = m.answer;
        });
    case 107:
        // An empty list leaves "students" out of the object.
        return cmdcodec::WriteAs<StuSelectResultMessage>(message, delimited, [](const auto& m, Json::Value& j) {
            j["mode"] = m.mode;
            for (const StudentInfo& s : m.students) {
                Json::Value e(Json::objectValue);
                e["id"] = s.id;
                e["name"] = s.name;
                j["students"].append(e);
            }
        });
    default:
        cmdcodec::PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
}

std::shared_ptr<MessageHeader> QuizEnvelopeToMsg(const KavroMessage& envelope)
{
    if (envelope.cmdtype() != kFamily) {
        cmdcodec::PrintCmdTypeError(envelope.cmdtype());
        return {};
    }
    switch (envelope.cmdnum()) {
    case 5:
        return cmdcodec::ReadAs<ResultSubmitMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.id = JsonRead::String(j, "id");
            m.mode = JsonRead::Int(j, "mode");
            m.index = JsonRead::Int(j, "index");
            m.answer = JsonRead::String(j, "answer");
        });
    case 101:
    case 102:
    case 103:
    case 104:
        return cmdcodec::ReadAs<ModeStateChangeMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.mode = JsonRead::Int(j, "mode");
            m.count = JsonRead::Int(j, "count");
        });
    case 106:
        return cmdcodec::ReadAs<ResultAnnounceMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.mode = JsonRead::Int(j, "mode");
            m.index = JsonRead::Int(j, "index");
            m.answer = JsonRead::String(j, "answer");
        });
    case 107:
        return cmdcodec::ReadAs<StuSelectResultMessage>(envelope, [](const Json::Value& j, auto& m) {
            m.mode = JsonRead::Int(j, "mode");
            // jsoncpp iterates an object's member values as it does an
            // array's elements; any other kind gives no entries.
            const Json::Value& list = JsonRead::Member(j, "students");
            if (!list.isArray() && !list.isObject())
                return;
            for (const Json::Value& e : list) {
                StudentInfo s;
                s.id = JsonRead::String(e, "id");
                s.name = JsonRead::String(e, "name");
                m.students.push_back(std::move(s));
            }
        });
    default:
        cmdcodec::PrintUnknownCmdNum(envelope.cmdnum());
        return {};
    }
}
