// The program's persistent settings: "Config.ini", section "GENERAL", in the
// settings folder TQUtils::PathUtils::GetShareAppWPath() (one folder per
// program file), and the remote-control daemon's own "Config.ini" in
// GetRemoteControlConfigWPath() holding "ControlServicePort".
//
// Static members only. ReadConfig loads every key once at start; each setter
// writes its key at once (some only when the value changed). A missing file
// or key reads as 0, false or the empty text; a failed write is logged and the
// value stays in memory for this run. Every write replaces the file
// atomically, and CR or LF in a text value are stored as spaces.
//
// Threads: any. m_mutex (not recursive) is held by every public operation
// while it reads or replaces a member and for every store-and-write; no public
// operation calls another while holding it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "commonry_export.h"

class COMMONRY_EXPORT ConfigSys {
public:
    static void ReadConfig();
    static void ReadRemoteControlConfig();

    static void SetServiceDiscovery(bool on);  // writes only on change
    static bool GetServiceDiscovery();
    static void SetPermissionMode(bool on);  // writes only on change
    static bool GetPermissionMode();
    static void SetCodeRefreshIndex(int index);  // writes only on change
    static int GetCodeRefreshIndex();
    static void SetFloatWindowIndex(int index);  // writes only on change
    static int GetFloatWindowIndex();
    static void SetIsAgreeUserExperiencePlan(bool agree);
    static bool GetIsAgreeUserExperiencePlan();

    static void SetAppVersion(std::string version);
    static std::string GetAppVersion();
    static void SetDeviceName(std::string name);
    static std::string GetDeviceName();
    static void SetPolicyId(std::string id);
    static std::string GetPolicyId();
    static void SetScreenGroupStatus(std::string status);
    static std::string GetScreenGroupStatus();
    static void SetScreenGroupSecondStatus(std::string status);
    static std::string GetScreenGroupSecondStatus();
    static void SetScreenGroupSecondIP(std::string ip);
    static std::string GetScreenGroupSecondIP();
    static void SetScreenGroupSecondPort(std::string port);
    static std::string GetScreenGroupSecondPort();
    static void SetScreenGroupOneClickButtonStatus(std::string status);
    static std::string GetScreenGroupOneClickButtonStatus();  // read from the file on every call

    static void SetPrivacyPolicyVersion();  // stores and writes the current version "2.0"
    static std::string GetPrivacyPolicyVersion();
    static bool IsEqualWithCurrentPrivacyPolicyVersion();
    static void SetUserExperiencePlanVersion();  // stores and writes the current version "2.0"
    static std::string GetUserExperiencePlanVersion();
    static bool IsEqualWithCurrentUserExperiencePlanVersion();

    static void SetRemoteControlServicePort(uint16_t port);  // daemon file, always written
    static uint16_t GetRemoteControlServicePort();

    // The persistent receiver uuid: read from the file on every call, made
    // and written when absent or empty.
    static std::string GetUUID();
    // `what` == "exe": the program file's name; otherwise the program's folder
    // with a trailing "/". `destination` holds at least 256 bytes; a result
    // that would not fit in 255 bytes gives the empty text.
    static char* GetPath(const std::string& what, char* destination);
    // "appName" of "VersionInfo.json" beside the program, as text; "" when the
    // file is missing or broken.
    static std::string GetOtaUpdateAppKey();
    static void string_replace(std::string& text, const std::string& from, const std::string& to);

    static const char* const kCurrentPrivacyPolicyVersion;         // "2.0"
    static const char* const kCurrentUserExperiencePlanVersion;    // "2.0"

    ConfigSys() = delete;

private:
    static void ReadServiceDiscovery();
    static void ReadPermissionMode();
    static void ReadCodeRefreshIndex();
    static void ReadFloatWindowIndex();
    static void ReadAppVersion();
    static void ReadPrivacyPolicyVersion();
    static void ReadUserExperiencePlanVersion();
    static void ReadIsAgreeUserExperiencePlan();
    static void ReadDeviceName();
    static std::string ReadUuid();
    static void ReadPolicyId();
    static void ReadScreenGroupStatus();
    static void ReadRemoteControlServicePort();

    // Under m_mutex.
    static bool m_isServiceDiscovery;
    static bool m_isPermissionMode;
    static uint32_t m_codeRefreshIndex;
    static uint32_t m_floatWindowIndex;
    static std::string m_AppVersion;
    static std::string m_privacyPolicyVersion;
    static std::string m_userExperiencePlanVersion;
    static bool m_isAgreeUserExperiencePlan;
    static std::string m_deviceName;
    static std::string m_PolicyId;
    static std::string m_ScreenGroupStatus;
    static std::string m_ScreenGroupSecondStatus;
    static std::string m_ScreenGroupSecondIP;
    static std::string m_ScreenGroupSecondPort;
    static std::string m_ScreenGroupOneClickButtonStatus;
    static uint16_t m_ControlServicePort;
    static std::mutex m_mutex;
};
