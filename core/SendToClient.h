// Hands a built command to the command server for one connected sender.
#pragma once

#include <memory>
#include <string>

class DataBuffer;

namespace corelet {

// Sends `bytes` to the sender `uuid`; an empty or missing buffer (the
// protocol code could not build the message) is logged and dropped.
void SendToClient(const std::string& uuid, const std::shared_ptr<DataBuffer>& bytes);

}  // namespace corelet
