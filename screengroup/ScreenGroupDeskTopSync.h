// One member of a host's screen group, as its connect request announced it.
#pragma once

#include <string>
#include <utility>

#include "groupcast_export.h"

class GROUPCAST_EXPORT ScreenGroupDeskTopSync {
public:
    const std::string& GetUuid() const { return m_uuid; }
    void SetUuid(std::string uuid) { m_uuid = std::move(uuid); }
    const std::string& GetIp() const { return m_ip; }
    void SetIp(std::string ip) { m_ip = std::move(ip); }
    const std::string& GetDeviceName() const { return m_deviceName; }
    void SetDeviceName(std::string name) { m_deviceName = std::move(name); }
    int GetVersion() const { return m_version; }
    void SetVersion(int version) { m_version = version; }

private:
    std::string m_uuid;        // the member's device uuid
    std::string m_ip;          // its command connection's address
    std::string m_deviceName;
    int m_version = 0;         // the device version text as a number
};
