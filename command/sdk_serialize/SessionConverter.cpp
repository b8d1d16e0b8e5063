/*
 * Converts ping and session messages, command types 0 and 1, to and from envelopes, and device
 * records to and from JSON objects. Field tables pair members with an envelope key and a legacy
 * frame key, and kSessionEntries chooses a codec by command number. The family built from it goes
 * to the shared writer and reader. The device table is used in three ways: for the elements of a
 * list, merged into a message body, and alone by the two device functions, so a change to it shows
 * up in several messages.
 */
#include "command/sdk_serialize/SessionConverter.h"

#include "command/sdk_serialize/ConverterSupport.h"

using namespace cmdcodec;
using namespace SDK_Session;

namespace cmdcodec {
namespace {

using Fn = DeviceInfo::Function;
// Layout of one element of a device's function list. It must come before kDeviceFields, which
// takes it as a template argument, just as kDeviceFields must come before the messages that hold
// devices.
constexpr Field<Fn> kFunctionFields[] = {
    F<Fn, &Fn::type>("type", "type"),
    F<Fn, &Fn::state>("state", "state"),
};

// The device object both codecs share, under the same keys.
constexpr Field<DeviceInfo> kDeviceFields[] = {
    F<DeviceInfo, &DeviceInfo::identity>("identity", "identity"),
    F<DeviceInfo, &DeviceInfo::name>("name", "name"),
    F<DeviceInfo, &DeviceInfo::type>("type", "type"),
    F<DeviceInfo, &DeviceInfo::protoVersion>("protoVersion", "protoVersion"),
    F<DeviceInfo, &DeviceInfo::deviceVersion>("deviceVersion", "deviceVersion"),
    F<DeviceInfo, &DeviceInfo::functions, kind::Records<kFunctionFields, false>>("functions", "functions"),
};

using ConnectRequest = ConnectRequestMessage;
// A legacy key is not simply the envelope key with a capital: `deviceVersion` becomes
// "ClientVersion", and "functions" stays in lower case. `originIp` has no legacy key and is
// write-only, so decoding a request does not fill it.
constexpr Field<ConnectRequest> kConnectRequestFields[] = {
    F<ConnectRequest, &ConnectRequest::deviceName>("deviceName", "DeviceName"),
    F<ConnectRequest, &ConnectRequest::deviceType>("deviceType", "DeviceType"),
    F<ConnectRequest, &ConnectRequest::pinCode>("pinCode", "PinCode"),
    F<ConnectRequest, &ConnectRequest::connectType>("connectType", "ConnectType"),
    F<ConnectRequest, &ConnectRequest::deviceVersion>("deviceVersion", "ClientVersion"),
    F<ConnectRequest, &ConnectRequest::functions, kind::Ints>("functions", "functions"),
    F<ConnectRequest, &ConnectRequest::deviceUuid>("deviceUuid", "DeviceUuid"),
    F<ConnectRequest, &ConnectRequest::originIp>("originIp").WriteOnly(),
};

using ConnectResponse = ConnectResponseMessage;
// Legacy frames reuse the request's names for the receiver: `receiverName` goes out as
// "DeviceName" and `receiverType` as "DeviceType", so the command number decides whose name it is.
// `flavor` and `touchable` have an envelope key only. The Fixed entries stand for constants with
// no member behind them. `supportKeyboard` is write-only, so a decoded response does not show what
// was sent.
constexpr Field<ConnectResponse> kConnectResponseFields[] = {
    F<ConnectResponse, &ConnectResponse::resultType>("resultType", "ResultType"),
    F<ConnectResponse, &ConnectResponse::failReason>("failReason", "FailReason"),
    F<ConnectResponse, &ConnectResponse::receiverType>("receiverType", "DeviceType"),
    F<ConnectResponse, &ConnectResponse::receiverName>("receiverName", "DeviceName"),
    F<ConnectResponse, &ConnectResponse::receiverVersion>("receiverVersion", "ServerVersion"),
    F<ConnectResponse, &ConnectResponse::deviceUuid>("deviceUuid", "DeviceUuid"),
    F<ConnectResponse, &ConnectResponse::maxWindowCount>("maxWindowCount", "MaxDisplayCount"),
    F<ConnectResponse, &ConnectResponse::controlMode>("controlMode", "ControlMode"),
    F<ConnectResponse, &ConnectResponse::functions, kind::Ints>("functions", "functions"),
    F<ConnectResponse, &ConnectResponse::flavor>("flavor"),
    F<ConnectResponse, &ConnectResponse::touchable>("touchable"),
    Fixed<ConnectResponse, true>("isInSameNetwork"),
    Fixed<ConnectResponse, false>("isWindowsSupportAirPlay"),
    F<ConnectResponse, &ConnectResponse::supportKeyboard>("supportKeyboard").WriteOnly(),
};

// Where the TrueWhenMissing kind applies, an absent key decodes as true, so leaving the key out is
// not the same as sending false.
constexpr Field<FullScreenMessage> kFullScreenFields[] = {
    F<FullScreenMessage, &FullScreenMessage::fullScreen, kind::Bool, kind::TrueWhenMissing>("fullScreen",
                                                                                          "fullScreen"),
};
constexpr Field<DisplayCountMessage> kDisplayCountFields[] = {
    F<DisplayCountMessage, &DisplayCountMessage::numOfWindows>("numOfWindows", "DisplayCount"),
};
// The member is a bool, but the codecs do not share one form for it: one uses the Int01 kind and
// the other a plain Bool.
constexpr Field<ScreenLockMessage> kScreenLockFields[] = {
    F<ScreenLockMessage, &ScreenLockMessage::windowsLocked, kind::Int01, kind::Bool>("windowsLocked", "Locked"),
};
constexpr Field<UndefinedMessage> kUndefinedFields[] = {
    F<UndefinedMessage, &UndefinedMessage::message>("message", "Message"),
};
constexpr Field<ControlGrantMessage> kControlGrantFields[] = {
    F<ControlGrantMessage, &ControlGrantMessage::granted>("granted", "granted"),
    F<ControlGrantMessage, &ControlGrantMessage::devices, kind::Records<kDeviceFields, false>>("devices", "devices"),
};
// The record's keys first, then "connected".
constexpr Field<DeviceReportMessage> kDeviceReportFields[] = {
    Embed<DeviceReportMessage, &DeviceReportMessage::info, kDeviceFields>(),
    F<DeviceReportMessage, &DeviceReportMessage::connected>("connected", "connected"),
};
// Embed takes no key: the device's fields sit directly in the body and not in a nested object.
constexpr Field<DeviceRequestMessage> kDeviceRequestFields[] = {
    Embed<DeviceRequestMessage, &DeviceRequestMessage::info, kDeviceFields>(),
};
constexpr Field<MouseStateMessage> kMouseStateFields[] = {
    F<MouseStateMessage, &MouseStateMessage::isInsert>("isInsert", "isInsert"),
};
constexpr Field<LockModeChangeMessage> kLockModeFields[] = {
    F<LockModeChangeMessage, &LockModeChangeMessage::lockMode>("lockMode", "lockMode"),
};
constexpr Field<FlexibleMessage> kFlexibleFields[] = {
    F<FlexibleMessage, &FlexibleMessage::payload>("payload", "payload"),
};
constexpr Field<ModifyNameMessage> kModifyNameFields[] = {
    F<ModifyNameMessage, &ModifyNameMessage::deviceName>(nullptr, "DeviceName"),
};

// Numbers with the same body share a line, such as 5 and 105 or 18 and 118, and the number in the
// header then tells request from report. Ways takes the envelope direction first and the legacy
// one second, so 103 is closed to envelopes and open both ways in legacy frames.
constexpr MessageEntry kSessionEntries[] = {
    Nums({1}, kMessageCodec<ConnectRequest, kConnectRequestFields>),
    Nums({101}, kMessageCodec<ConnectResponse, kConnectResponseFields>),
    Nums({5, 105}, kMessageCodec<FullScreenMessage, kFullScreenFields>),
    Nums({106}, kMessageCodec<DisplayCountMessage, kDisplayCountFields>),
    Nums({110}, kMessageCodec<ScreenLockMessage, kScreenLockFields>),
    Nums({111}, kMessageCodec<UndefinedMessage, kUndefinedFields>),
    Nums({112}, kMessageCodec<ControlGrantMessage, kControlGrantFields>),
    Nums({114}, kMessageCodec<DeviceReportMessage, kDeviceReportFields>),
    Nums({15}, kMessageCodec<DeviceRequestMessage, kDeviceRequestFields>),
    Nums({117}, kMessageCodec<MouseStateMessage, kMouseStateFields>),
    Nums({18, 118}, kMessageCodec<LockModeChangeMessage, kLockModeFields>),
    Nums({66, 67}, kMessageCodec<FlexibleMessage, kFlexibleFields>),
    Nums({103}, kMessageCodec<ModifyNameMessage, kModifyNameFields>).Ways(kNone, kBoth),
    Nums({2, 102, 7, 8, 13}, kHeaderOnly),
};

}  // namespace

// Ping (0): every number is header-only.
constexpr Family kSessionFamily = [] {
    // Types 0 and 1 share one entry table, and pingType then marks 0 as the type that needs no
    // lookup by number. The assignment sits in a lambda run at compile time, so that the finished
    // family can still be constexpr.
    Family f = MakeFamily({0, 1}, kSessionEntries);
    f.pingType = 0;
    return f;
}();

}  // namespace cmdcodec

// The device table has the same keys for both codecs, so choosing Codec::Envelope also suits the
// legacy frame codec. If a key ever came to differ, the caller would have to say which codec it
// wants.
void DeviceInfoToJson(const DeviceInfo& info, Json::Value& object)
{
    WriteFields(kDeviceFields, info, object, Codec::Envelope);
}

// Uses the same table as the writer, so a field added there is handled in both directions.
void JsonToDeviceInfo(const Json::Value& object, DeviceInfo& info)
{
    ReadFields(kDeviceFields, object, info, Codec::Envelope);
}

// Takes pings as well as session messages, since the family covers both command types.
std::shared_ptr<DataBuffer> SessionMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                 bool delimited)
{
    return WriteEnvelopeFamily(kSessionFamily, message, delimited);
}

// 66 and 67 both come back as a FlexibleMessage, so a caller has to look at the number, not just
// the class.
std::shared_ptr<SDK_Message::MessageHeader> SessionEnvelopeToMsg(const KavroMessage& envelope)
{
    return ReadEnvelopeFamily(kSessionFamily, envelope);
}
