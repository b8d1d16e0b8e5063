#include "command/sdk_serialize/SessionConverter.h"

#include "command/sdk_serialize/ConverterSupport.h"

using namespace cmdcodec;
using namespace SDK_Session;

namespace {

void IntsToJson(const std::vector<int>& values, Json::Value& object, const char* key)
{
    if (values.empty())
        return;
    Json::Value array(Json::arrayValue);
    for (int v : values)
        array.append(v);
    object[key] = array;
}

std::vector<int> JsonToInts(const Json::Value& object, const char* key)
{
    std::vector<int> values;
    if (!JsonRead::IsArray(object, key))
        return values;
    for (const auto& element : JsonRead::Member(object, key))
        values.push_back(JsonRead::AsInt(element));
    return values;
}

}  // namespace

void DeviceInfoToJson(const DeviceInfo& info, Json::Value& object)
{
    object["identity"] = info.identity;
    object["name"] = info.name;
    object["type"] = info.type;
    object["protoVersion"] = info.protoVersion;
    object["deviceVersion"] = info.deviceVersion;
    if (!info.functions.empty()) {
        Json::Value functions(Json::arrayValue);
        for (const auto& f : info.functions) {
            Json::Value entry(Json::objectValue);
            entry["type"] = f.type;
            entry["state"] = f.state;
            functions.append(entry);
        }
        object["functions"] = functions;
    }
}

void JsonToDeviceInfo(const Json::Value& object, DeviceInfo& info)
{
    info.identity = JsonRead::String(object, "identity");
    info.name = JsonRead::String(object, "name");
    info.type = JsonRead::Int(object, "type");
    info.protoVersion = JsonRead::Int(object, "protoVersion");
    info.deviceVersion = JsonRead::String(object, "deviceVersion");
    if (JsonRead::IsArray(object, "functions")) {
        for (const auto& element : JsonRead::Member(object, "functions")) {
            DeviceInfo::Function f;
            f.type = JsonRead::Int(element, "type");
            f.state = JsonRead::Int(element, "state");
            info.functions.push_back(f);
        }
    }
}

std::shared_ptr<DataBuffer> SessionMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                 bool delimited)
{
    if (!message)
        return {};
    const int type = message->cmdType;
    if (type != 0 && type != 1) {
        PrintCmdTypeError(type);
        return {};
    }
    if (type == 0)
        return MessageHeaderToEnvelope(message, delimited);

    switch (message->cmdNum) {
    case 1:
        return WriteAs<ConnectRequestMessage>(message, delimited, [](const ConnectRequestMessage& m, Json::Value& j) {
            j["deviceName"] = m.deviceName;
            j["deviceType"] = m.deviceType;
            j["pinCode"] = m.pinCode;
            j["connectType"] = m.connectType;
            j["deviceVersion"] = m.deviceVersion;
            IntsToJson(m.functions, j, "functions");
            j["deviceUuid"] = m.deviceUuid;
            j["originIp"] = m.originIp;
        });
    case 101:
        return WriteAs<ConnectResponseMessage>(message, delimited, [](const ConnectResponseMessage& m, Json::Value& j) {
            j["resultType"] = m.resultType;
            j["failReason"] = m.failReason;
            j["receiverType"] = m.receiverType;
            j["receiverName"] = m.receiverName;
            j["receiverVersion"] = m.receiverVersion;
            j["deviceUuid"] = m.deviceUuid;
            j["maxWindowCount"] = m.maxWindowCount;
            j["controlMode"] = m.controlMode;
            IntsToJson(m.functions, j, "functions");
            j["flavor"] = m.flavor;
            j["touchable"] = m.touchable;
            j["isInSameNetwork"] = true;
            j["isWindowsSupportAirPlay"] = false;
            j["supportKeyboard"] = m.supportKeyboard;
        });
    case 5:
    case 105:
        return WriteAs<FullScreenMessage>(message, delimited, [](const FullScreenMessage& m, Json::Value& j) {
            j["fullScreen"] = m.fullScreen;
        });
    case 106:
        return WriteAs<DisplayCountMessage>(message, delimited, [](const DisplayCountMessage& m, Json::Value& j) {
            j["numOfWindows"] = m.numOfWindows;
        });
    case 110:
        return WriteAs<ScreenLockMessage>(message, delimited, [](const ScreenLockMessage& m, Json::Value& j) {
            j["windowsLocked"] = m.windowsLocked ? 1 : 0;
        });
    case 111:
        return WriteAs<UndefinedMessage>(message, delimited, [](const UndefinedMessage& m, Json::Value& j) {
            j["message"] = m.message;
        });
    case 112:
        return WriteAs<ControlGrantMessage>(message, delimited, [](const ControlGrantMessage& m, Json::Value& j) {
            j["granted"] = m.granted;
            if (!m.devices.empty()) {
                Json::Value devices(Json::arrayValue);
                for (const auto& d : m.devices) {
                    Json::Value object(Json::objectValue);
                    DeviceInfoToJson(d, object);
                    devices.append(object);
                }
                j["devices"] = devices;
            }
        });
    case 114:
        return WriteAs<DeviceReportMessage>(message, delimited, [](const DeviceReportMessage& m, Json::Value& j) {
            DeviceInfoToJson(m.info, j);
            j["connected"] = m.connected;
        });
    case 15:
        return WriteAs<DeviceRequestMessage>(message, delimited, [](const DeviceRequestMessage& m, Json::Value& j) {
            DeviceInfoToJson(m.info, j);
        });
    case 117:
        return WriteAs<MouseStateMessage>(message, delimited, [](const MouseStateMessage& m, Json::Value& j) {
            j["isInsert"] = m.isInsert;
        });
    case 18:
    case 118:
        return WriteAs<LockModeChangeMessage>(message, delimited, [](const LockModeChangeMessage& m, Json::Value& j) {
            j["lockMode"] = m.lockMode;
        });
    case 66:
    case 67:
        return WriteAs<FlexibleMessage>(message, delimited, [](const FlexibleMessage& m, Json::Value& j) {
            j["payload"] = m.payload;
        });
    case 2:
    case 102:
    case 7:
    case 8:
    case 13:
        return MessageHeaderToEnvelope(message, delimited);
    default:
        PrintUnknownCmdNum(message->cmdNum);
        return {};
    }
}

std::shared_ptr<SDK_Message::MessageHeader> SessionEnvelopeToMsg(const KavroMessage& envelope)
{
    const int type = envelope.cmdtype();
    if (type != 0 && type != 1) {
        PrintCmdTypeError(type);
        return {};
    }
    if (type == 0)
        return EnvelopeToMessageHeader(envelope);

    switch (envelope.cmdnum()) {
    case 1:
        return ReadAs<ConnectRequestMessage>(envelope, [](const Json::Value& j, ConnectRequestMessage& m) {
            m.deviceName = JsonRead::String(j, "deviceName");
            m.deviceType = JsonRead::Int(j, "deviceType");
            m.pinCode = JsonRead::String(j, "pinCode");
            m.connectType = JsonRead::Int(j, "connectType");
            m.deviceVersion = JsonRead::String(j, "deviceVersion");
            m.functions = JsonToInts(j, "functions");
            m.deviceUuid = JsonRead::String(j, "deviceUuid");
        });
    case 101:
        return ReadAs<ConnectResponseMessage>(envelope, [](const Json::Value& j, ConnectResponseMessage& m) {
            m.resultType = JsonRead::Int(j, "resultType");
            m.failReason = JsonRead::String(j, "failReason");
            m.receiverType = JsonRead::Int(j, "receiverType");
            m.receiverName = JsonRead::String(j, "receiverName");
            m.receiverVersion = JsonRead::String(j, "receiverVersion");
            m.deviceUuid = JsonRead::String(j, "deviceUuid");
            m.maxWindowCount = JsonRead::Int(j, "maxWindowCount");
            m.controlMode = JsonRead::Int(j, "controlMode");
            m.functions = JsonToInts(j, "functions");
            m.flavor = JsonRead::String(j, "flavor");
            m.touchable = JsonRead::Bool(j, "touchable");
        });
    case 5:
    case 105:
        return ReadAs<FullScreenMessage>(envelope, [](const Json::Value& j, FullScreenMessage& m) {
            m.fullScreen = JsonRead::Bool(j, "fullScreen");
        });
    case 106:
        return ReadAs<DisplayCountMessage>(envelope, [](const Json::Value& j, DisplayCountMessage& m) {
            m.numOfWindows = JsonRead::Int(j, "numOfWindows");
        });
    case 110:
        return ReadAs<ScreenLockMessage>(envelope, [](const Json::Value& j, ScreenLockMessage& m) {
            m.windowsLocked = JsonRead::Int(j, "windowsLocked") != 0;
        });
    case 111:
        return ReadAs<UndefinedMessage>(envelope, [](const Json::Value& j, UndefinedMessage& m) {
            m.message = JsonRead::String(j, "message");
        });
    case 112:
        return ReadAs<ControlGrantMessage>(envelope, [](const Json::Value& j, ControlGrantMessage& m) {
            m.granted = JsonRead::Bool(j, "granted");
            if (JsonRead::IsArray(j, "devices")) {
                for (const auto& element : JsonRead::Member(j, "devices")) {
                    DeviceInfo info;
                    JsonToDeviceInfo(element, info);
                    m.devices.push_back(std::move(info));
                }
            }
        });
    case 114:
        return ReadAs<DeviceReportMessage>(envelope, [](const Json::Value& j, DeviceReportMessage& m) {
            JsonToDeviceInfo(j, m.info);
            m.connected = JsonRead::Bool(j, "connected");
        });
    case 15:
        return ReadAs<DeviceRequestMessage>(envelope, [](const Json::Value& j, DeviceRequestMessage& m) {
            JsonToDeviceInfo(j, m.info);
        });
    case 117:
        return ReadAs<MouseStateMessage>(envelope, [](const Json::Value& j, MouseStateMessage& m) {
            m.isInsert = JsonRead::Bool(j, "isInsert");
        });
    case 18:
    case 118:
        return ReadAs<LockModeChangeMessage>(envelope, [](const Json::Value& j, LockModeChangeMessage& m) {
            m.lockMode = JsonRead::Bool(j, "lockMode");
        });
    case 66:
    case 67:
        return ReadAs<FlexibleMessage>(envelope, [](const Json::Value& j, FlexibleMessage& m) {
            m.payload = JsonRead::String(j, "payload");
        });
    case 2:
    case 102:
    case 7:
    case 8:
    case 13:
        return EnvelopeToMessageHeader(envelope);
    default:
        PrintUnknownCmdNum(envelope.cmdnum());
        return {};
    }
}
