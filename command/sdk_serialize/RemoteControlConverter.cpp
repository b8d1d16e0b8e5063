#include "command/sdk_serialize/RemoteControlConverter.h"

#include "command/sdk_serialize/ConverterSupport.h"

using namespace cmdcodec;
using namespace SDK_Control;

std::shared_ptr<DataBuffer> RemoteControlMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                       bool delimited)
{
    if (!message)
        return {};
    if (message->cmdType != 3) {
        PrintCmdTypeError(message->cmdType);
        return {};
    }
    const int num = message->cmdNum;
    if (num >= 21 && num <= 29)
        return WriteAs<CoordinateMessage>(message, delimited, [](const CoordinateMessage& m, Json::Value& j) {
            j["timestamp"] = m.timestamp;
            j["enable"] = m.enable ? 1 : 0;
            j["x"] = m.x;
            j["y"] = m.y;
        });
    switch (num) {
    case 1:
        return WriteAs<ControlRequestMessage>(message, delimited, [](const ControlRequestMessage& m, Json::Value& j) {
            j["requestType"] = m.requestType;
        });
    case 101:
        return WriteAs<SocketPortMessage>(message, delimited, [](const SocketPortMessage& m, Json::Value& j) {
            j["port"] = m.port;
            j["resultType"] = m.resultType;
            j["failReason"] = m.failReason;
            j["touchState"] = m.touchState;
        });
    case 2:
    case 4:
    case 81:
        return MessageHeaderToEnvelope(message, delimited);
    case 102:
        return CloseResponseMessageToEnvelope(message, delimited);
    case 3:
        return WriteAs<KeyBoardTextMessage>(message, delimited, [](const KeyBoardTextMessage& m, Json::Value& j) {
            j["content"] = m.content;
        });
    case 31:
        return WriteAs<TouchMessage>(message, delimited, [](const TouchMessage& m, Json::Value& j) {
            j["Action"] = static_cast<int>(m.Action);
            j["TouchX"] = m.TouchX;
            j["TouchY"] = m.TouchY;
        });
    case 61:
        return WriteAs<CursorMoveMessage>(message, delimited, [](const CursorMoveMessage& m, Json::Value& j) {
            j["timestamp"] = m.timestamp;
            j["direction"] = m.direction;
        });
    case 62:
        return WriteAs<VolumeControlMessage>(message, delimited, [](const VolumeControlMessage& m, Json::Value& j) {
            j["timestamp"] = m.timestamp;
            j["increment"] = m.increment;
        });
    case 63:
        return WriteAs<FunctionKeyMessage>(message, delimited, [](const FunctionKeyMessage& m, Json::Value& j) {
            j["timestamp"] = m.timestamp;
            j["function"] = m.function;
        });
    default:  // 30 included: key presses are only ever received
        PrintUnknownCmdNum(num);
        return {};
    }
}

std::shared_ptr<SDK_Message::MessageHeader> RemoteControlEnvelopeToMsg(const KavroMessage& envelope)
{
    if (envelope.cmdtype() != 3) {
        PrintCmdTypeError(envelope.cmdtype());
        return {};
    }
    const int num = envelope.cmdnum();
    if (num >= 21 && num <= 29)
        return ReadAs<CoordinateMessage>(envelope, [](const Json::Value& j, CoordinateMessage& m) {
            m.timestamp = JsonRead::Int(j, "timestamp");
            m.enable = JsonRead::Int(j, "enable") != 0;
            m.x = JsonRead::Double(j, "x");
            m.y = JsonRead::Double(j, "y");
        });
    switch (num) {
    case 1:
        return ReadAs<ControlRequestMessage>(envelope, [](const Json::Value& j, ControlRequestMessage& m) {
            m.requestType = JsonRead::Int(j, "requestType");
        });
    case 101:
        // "touchState" is written but never read: a decoded 101 holds 1 there.
        return ReadAs<SocketPortMessage>(envelope, [](const Json::Value& j, SocketPortMessage& m) {
            m.port = JsonRead::Int(j, "port");
            m.resultType = JsonRead::Int(j, "resultType");
            m.failReason = JsonRead::String(j, "failReason");
        });
    case 2:
    case 4:
    case 81:
        return EnvelopeToMessageHeader(envelope);
    case 102:
        return EnvelopeToCloseResponseMessage(envelope);
    case 3:
        return ReadAs<KeyBoardTextMessage>(envelope, [](const Json::Value& j, KeyBoardTextMessage& m) {
            m.content = JsonRead::String(j, "content");
        });
    case 30:
        return ReadAs<KeyBoardPressMessage>(envelope, [](const Json::Value& j, KeyBoardPressMessage& m) {
            m.timestamp = JsonRead::Int(j, "timestamp");
            m.action = JsonRead::Int(j, "action");
            m.keyCode = JsonRead::Int(j, "keyCode");
            m.metaState = JsonRead::Int(j, "metaState");
            if (JsonRead::Has(j, "mPort"))
                m.mPort = JsonRead::Int(j, "mPort");
        });
    case 31:
        return ReadAs<TouchMessage>(envelope, [](const Json::Value& j, TouchMessage& m) {
            m.Action = static_cast<signed char>(static_cast<uint8_t>(JsonRead::Int(j, "Action")));
            m.TouchX = JsonRead::Int(j, "TouchX");
            m.TouchY = JsonRead::Int(j, "TouchY");
        });
    case 61:
        return ReadAs<CursorMoveMessage>(envelope, [](const Json::Value& j, CursorMoveMessage& m) {
            m.timestamp = JsonRead::Int(j, "timestamp");
            m.direction = JsonRead::Int(j, "direction");
        });
    case 62:
        return ReadAs<VolumeControlMessage>(envelope, [](const Json::Value& j, VolumeControlMessage& m) {
            m.timestamp = JsonRead::Int(j, "timestamp");
            m.increment = JsonRead::Int(j, "increment");
        });
    case 63:
        return ReadAs<FunctionKeyMessage>(envelope, [](const Json::Value& j, FunctionKeyMessage& m) {
            m.timestamp = JsonRead::Int(j, "timestamp");
            m.function = JsonRead::Int(j, "function");
        });
    default:
        PrintUnknownCmdNum(num);
        return {};
    }
}
