// Converter pair of cmd types 0 (Ping) and 1 (Session), and the device object
// shared with the legacy frame codec.
#pragma once

#include <json/json.h>

#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/EnvelopeCodec.h"

CMDHUB_EXPORT std::shared_ptr<DataBuffer> SessionMsgToEnvelope(const std::shared_ptr<SDK_Message::MessageHeader>& message,
                                                               bool delimited);
CMDHUB_EXPORT std::shared_ptr<SDK_Message::MessageHeader> SessionEnvelopeToMsg(const KavroMessage& envelope);

// Adds "identity", "name", "type", "protoVersion", "deviceVersion" and, when
// there are functions, "functions" [{"type", "state"}...] to `object`.
CMDHUB_EXPORT void DeviceInfoToJson(const SDK_Session::DeviceInfo& info, Json::Value& object);
// Reads those keys of `object` into `info`, appending one function per element.
CMDHUB_EXPORT void JsonToDeviceInfo(const Json::Value& object, SDK_Session::DeviceInfo& info);
