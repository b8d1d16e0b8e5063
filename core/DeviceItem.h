// One sender connected to the command channel, and what it is doing as the
// device list shows it.
#pragma once

#include <string>

#include "corelet_export.h"

class CORELET_EXPORT DeviceItem {
public:
    // A sender's activity. 3, 4 and 5 are reserved and reported by nothing.
    enum DeviceState : int {
        Idle = 0,              // connected, nothing running
        ScreenProjection = 1,  // projecting its screen
        DesktopSync = 2,       // syncing the receiver's desktop
        CameraProjection = 6,  // projecting its camera
        InviteProjection = 7,  // invited to project, answer pending
    };

    DeviceItem(std::string deviceUuid, std::string deviceName, int deviceType);

    std::string deviceUuid;  // the key of its command connection
    std::string deviceName;  // from its connect request
    int deviceType = 0;      // from its connect request; 13 is a screen-group member
};
