// Payload of the projection display's stream-status and full-screen
// call-backs: allocated with new for one call; the receiver deletes it.
#pragma once

#include <string>

struct ScreenStatusData {
    std::string uuid;     // the sender's device uuid
    bool status = false;  // stream started / window full screen
};
