// What the device list hears from DeviceController. Calls come from the
// dispatcher's workers, the command network thread and the GUI thread (when a
// command of the user changes a sender), one at a time and in the order the
// controller made the changes; an implementation must not block and must not
// assume a thread (the device list turns each call into a queued signal).
#pragma once

#include <string>

#include "core/DeviceItem.h"
#include "corelet_export.h"

class CORELET_EXPORT DeviceManageObserver {
public:
    virtual void AddItem(std::string deviceUuid, std::string deviceName, int deviceType, bool remembered) = 0;
    virtual void RemoveItem(std::string deviceUuid) = 0;
    virtual void ChangeItem(std::string deviceUuid, DeviceItem::DeviceState state) = 0;

protected:
    // The controller never owns nor deletes its observer.
    ~DeviceManageObserver() = default;
};
