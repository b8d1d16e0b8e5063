/*
 * Builds ping and session messages, one method per command number. A method either asks HeaderOnly
 * for a message without a body, or creates a typed message with NewMessage, fills in its fields
 * and returns the buffer that Finish makes of it. The first two arguments are the command type and
 * number: 0 for ping, 1 for the session messages. Number and message class have to match the pairs
 * in kSessionEntries of the session converter. Nothing is remembered between calls, so the caller
 * supplies the sequence, except for ping.
 */
#include <ctime>

#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/BuilderSupport.h"
#include "command/sdk_serialize/ProtocolManager.h"

using builder::Finish;
using builder::HeaderOnly;
using builder::NewMessage;
using SDK_Message::MessageHeader;
using namespace SDK_Session;

namespace {

// Copies a device field by field from ProtocolManager's type into the one the messages hold. A
// member added to both types has to be added here as well, or its value never reaches a message.
// Functions keep their order and any duplicates, and an empty list stays empty.
SDK_Session::DeviceInfo Convert(const ProtocolManager::DeviceInfo& from)
{
    SDK_Session::DeviceInfo to;
    to.identity = from.identity;
    to.name = from.name;
    to.type = from.type;
    to.protoVersion = from.protoVersion;
    to.deviceVersion = from.deviceVersion;
    for (const auto& f : from.functions) {
        SDK_Session::DeviceInfo::Function function;
        function.type = f.type;
        function.state = f.state;
        to.functions.push_back(function);
    }
    return to;
}

}  // namespace

// Type, number and sequence are all 0, so the sequence cannot tell one ping from another.
std::shared_ptr<DataBuffer> ProtocolManager::Ping() { return HeaderOnly(0, 0, 0); }

// Number 1, answered by 101. Strings and the vector are taken by value and moved into the message,
// so a caller passing temporaries avoids a copy. The session converter writes originIp but does
// not read it back.
std::shared_ptr<DataBuffer> ProtocolManager::SessionConnectRequest(int sequence, std::string deviceName, int deviceType,
                                                                   std::string pinCode, int connectType,
                                                                   std::string deviceVersion,
                                                                   std::vector<int> functions, std::string deviceUuid,
                                                                   std::string originIp)
{
    auto m = NewMessage<ConnectRequestMessage>(1, 1, sequence);
    m->deviceName = std::move(deviceName);
    m->deviceType = deviceType;
    m->pinCode = std::move(pinCode);
    m->connectType = connectType;
    m->deviceVersion = std::move(deviceVersion);
    m->functions = std::move(functions);
    m->deviceUuid = std::move(deviceUuid);
    m->originIp = std::move(originIp);
    return Finish(m);
}

// The unnamed parameters keep their places in the argument list and reach no field. The converter
// writes "isInSameNetwork" as true and "isWindowsSupportAirPlay" as false whatever is passed here.
std::shared_ptr<DataBuffer> ProtocolManager::SessionConnectResponse(
    int sequence, int resultType, std::string failReason, int receiverType, std::string receiverName,
    std::string receiverVersion, std::string deviceUuid, int maxWindowCount, int controlMode,
    std::vector<int> functions, std::string flavor, bool, bool touchable, int, int, bool, bool supportKeyboard)
{
    auto m = NewMessage<ConnectResponseMessage>(1, 101, sequence);
    m->resultType = resultType;
    m->failReason = std::move(failReason);
    m->receiverType = receiverType;
    m->receiverName = std::move(receiverName);
    m->receiverVersion = std::move(receiverVersion);
    m->deviceUuid = std::move(deviceUuid);
    m->maxWindowCount = maxWindowCount;
    m->controlMode = controlMode;
    m->functions = std::move(functions);
    m->flavor = std::move(flavor);
    m->touchable = touchable;
    m->supportKeyboard = supportKeyboard;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::SessionDisconnectRequest(int sequence) { return HeaderOnly(1, 2, sequence); }
std::shared_ptr<DataBuffer> ProtocolManager::SessionDisconnectResponse(int sequence) { return HeaderOnly(1, 102, sequence); }

// Shares its message class with the report below, so only the number, 5 here and 105 there, tells
// the two apart.
std::shared_ptr<DataBuffer> ProtocolManager::SessionFullScreenRequest(int sequence, bool fullScreen)
{
    auto m = NewMessage<FullScreenMessage>(1, 5, sequence);
    m->fullScreen = fullScreen;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::SessionFullScreenReport(int sequence, bool fullScreen)
{
    auto m = NewMessage<FullScreenMessage>(1, 105, sequence);
    m->fullScreen = fullScreen;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::SessionDisplayCountReport(int sequence, int numOfWindows)
{
    auto m = NewMessage<DisplayCountMessage>(1, 106, sequence);
    m->numOfWindows = numOfWindows;
    return Finish(m);
}

// On and off are separate numbers, 7 and 8, instead of one message with a flag, which is why
// neither needs a body.
std::shared_ptr<DataBuffer> ProtocolManager::SessionPingSwitchOnRequest(int sequence) { return HeaderOnly(1, 7, sequence); }
std::shared_ptr<DataBuffer> ProtocolManager::SessionPingSwitchOffRequest(int sequence) { return HeaderOnly(1, 8, sequence); }

std::shared_ptr<DataBuffer> ProtocolManager::SessionScreenLockStateReport(int sequence, bool windowsLocked)
{
    auto m = NewMessage<ScreenLockMessage>(1, 110, sequence);
    m->windowsLocked = windowsLocked;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::SessionServerUndefinedMsgReport(int sequence, std::string message)
{
    // The timestamp is assigned after NewMessage, so it replaces whatever value the new message
    // started with.
    auto m = NewMessage<UndefinedMessage>(1, 111, sequence);
    // Senders read this report's timestamp in seconds.
    m->timestamp = static_cast<int64_t>(std::time(nullptr));
    m->message = std::move(message);
    return Finish(m);
}

// DeviceInfo in this parameter list means ProtocolManager's type: names after the
// ProtocolManager:: qualifier are looked up in the class before the SDK_Session using-directive
// counts. That is why the elements go through Convert.
std::shared_ptr<DataBuffer> ProtocolManager::SessionControlGrantReport(int sequence, bool granted,
                                                                       std::list<DeviceInfo> devices)
{
    auto m = NewMessage<ControlGrantMessage>(1, 112, sequence);
    m->granted = granted;
    for (const auto& d : devices)
        m->devices.push_back(Convert(d));
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::SessionControlQuitRequest(int sequence) { return HeaderOnly(1, 13, sequence); }

std::shared_ptr<DataBuffer> ProtocolManager::SessionDeviceStateReport(int sequence, bool connected, DeviceInfo info)
{
    auto m = NewMessage<DeviceReportMessage>(1, 114, sequence);
    m->connected = connected;
    m->info = Convert(info);
    return Finish(m);
}

// Carries the same record as report 114 but no connected flag. The number is 15, not 14, so it
// cannot be derived from the report's by taking off 100.
std::shared_ptr<DataBuffer> ProtocolManager::SessionDeviceStateRequest(int sequence, DeviceInfo info)
{
    auto m = NewMessage<DeviceRequestMessage>(1, 15, sequence);
    m->info = Convert(info);
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::SessionMouseSateReport(int sequence, bool isInsert)
{
    auto m = NewMessage<MouseStateMessage>(1, 117, sequence);
    m->isInsert = isInsert;
    return Finish(m);
}

// Same class and body as request 18 below; a wrong number here would turn the report into a
// request.
std::shared_ptr<DataBuffer> ProtocolManager::SessionLockModeReport(int sequence, bool lockMode)
{
    auto m = NewMessage<LockModeChangeMessage>(1, 118, sequence);
    m->lockMode = lockMode;
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::SessionLockModeRequest(int sequence, bool lockMode)
{
    auto m = NewMessage<LockModeChangeMessage>(1, 18, sequence);
    m->lockMode = lockMode;
    return Finish(m);
}

// The payload is passed on as it is, without parsing. This number and the response's are
// neighbours, 66 and 67, not 100 apart.
std::shared_ptr<DataBuffer> ProtocolManager::SessionFlexibleMessageReport(int sequence, std::string payload)
{
    auto m = NewMessage<FlexibleMessage>(1, 66, sequence);
    m->payload = std::move(payload);
    return Finish(m);
}

std::shared_ptr<DataBuffer> ProtocolManager::SessionFlexibleMessafeResponse(int sequence, std::string payload)
{
    auto m = NewMessage<FlexibleMessage>(1, 67, sequence);
    m->payload = std::move(payload);
    return Finish(m);
}
