/*
 * Moves the strings passed by value into the new entry.
 */
#include "core/DeviceItem.h"

#include <utility>

DeviceItem::DeviceItem(std::string uuid, std::string name, int type)
    : deviceUuid(std::move(uuid)), deviceName(std::move(name)), deviceType(type)
{
}
