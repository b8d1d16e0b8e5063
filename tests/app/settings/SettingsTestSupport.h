// Small helpers of the settings pages' tests.
#pragma once

#include <functional>
#include <string>

#include "common/AppState.h"
#include "common/CharacterSet.h"
#include "common/ConfigSys.h"
#include "common/PathUtils.h"
#include "platform/ini/Profile.h"

namespace kssettings {

// The program's settings file.
inline std::string SettingsFile()
{
    return CharacterSet::WstringToString(TQUtils::PathUtils::GetShareAppWPath()) + "/Config.ini";
}

// Stores the key in the settings file as an earlier run would have left it
// (an empty value reads as absent for the keys of these tests) and loads
// the settings again.
inline void StoreSetting(const char* key, const std::string& value)
{
    ks::platform::WriteProfileString(SettingsFile(), "GENERAL", key, value);
    ConfigSys::ReadConfig();
}

inline std::string StoredSetting(const char* key)
{
    std::string value;
    ks::platform::ReadProfileString(SettingsFile(), "GENERAL", key, 5120, &value);
    return value;
}

// Takes the window's network call-back out of AppState's list, so that
// only the test feeds it: the real monitor reports the machine's own
// network whenever it likes (its first report comes shortly after start).
// The same bind expression the window registered, compared by value.
template <class Window>
void DetachFromNetworkMonitor(Window* window)
{
    using std::placeholders::_1;
    AppState::GetInstance()->UnRegisterNetInfoCallback(std::bind(&Window::OnNetworkInfoCallback, window, _1));
}

}  // namespace kssettings
