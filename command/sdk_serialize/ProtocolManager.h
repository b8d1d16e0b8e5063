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
};
