/*
 * Keeps settings in static members backed by two INI files, with one mutex around every access to
 * them. ReadConfig and ReadRemoteControlConfig fill the members through private readers, which
 * take no lock themselves because their caller already holds it. Setters change the member first
 * and then write its key. File names are worked out afresh for each access, and an empty name
 * stands for a folder that could not be had: reads then report the key as absent and writes are
 * logged and dropped. Resolving the settings file also publishes its folder in shared memory.
 */
#include "common/ConfigSys.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "common/CharacterSet.h"
#include "common/GuidText.h"
#include "common/PathUtils.h"
#include "platform/fs/KnownFolders.h"
#include "platform/ini/Profile.h"
#include "platform/log/Logger.h"
#include "platform/sys/SharedMemory.h"

// Until ReadConfig runs the members hold these blanks. The setters that skip unchanged values
// compare with them and not with the file, so loading has to come first:
// SetServiceDiscovery(false) before it would leave a stored 1 in place.
bool ConfigSys::m_isServiceDiscovery = false;
bool ConfigSys::m_isPermissionMode = false;
uint32_t ConfigSys::m_codeRefreshIndex = 0;
uint32_t ConfigSys::m_floatWindowIndex = 0;
std::string ConfigSys::m_AppVersion;
std::string ConfigSys::m_privacyPolicyVersion;
std::string ConfigSys::m_userExperiencePlanVersion;
bool ConfigSys::m_isAgreeUserExperiencePlan = false;
std::string ConfigSys::m_deviceName;
std::string ConfigSys::m_PolicyId;
std::string ConfigSys::m_ScreenGroupStatus;
std::string ConfigSys::m_ScreenGroupSecondStatus;
std::string ConfigSys::m_ScreenGroupSecondIP;
std::string ConfigSys::m_ScreenGroupSecondPort;
std::string ConfigSys::m_ScreenGroupOneClickButtonStatus;
uint16_t ConfigSys::m_ControlServicePort = 0;
std::mutex ConfigSys::m_mutex;

const char* const ConfigSys::kCurrentPrivacyPolicyVersion = "2.0";
const char* const ConfigSys::kCurrentUserExperiencePlanVersion = "2.0";

namespace {

const char kSection[] = "GENERAL";
const char kFileName[] = "Config.ini";
const char kMappingName[] = "ConfigPath";
const size_t kMappingSize = 256;
// Text values longer than this minus one byte are cut, as the settings have
// always been read.
const size_t kTextBufferSize = 5120;

// ---- file primitives: used only under ConfigSys::m_mutex --------------------

bool g_published = false;
std::unique_ptr<ks::platform::SharedMemory> g_mapping;  // kept open until the process ends

// The settings folder goes into "ConfigPath" once per process; the first
// process of the user that publishes keeps its folder there.
void PublishConfigPath(const std::string& folder)
{
    if (g_published)
        return;
    // Set before the attempt, so a failed open or create is not tried again on later accesses to
    // the settings.
    g_published = true;
    auto existing = ks::platform::SharedMemory::OpenExisting(kMappingName, kMappingSize);
    if (existing) {
        const char* text = reinterpret_cast<const char*>(existing->data());
        // strnlen stops at the end of the mapping, since text put there by another process need
        // not have its closing zero within the 256 bytes.
        const std::string published(text, strnlen(text, kMappingSize));
        if (!published.empty()) {
            // Another process published first, so its folder stays and this process does not keep
            // the mapping in g_mapping. A mapping that exists but holds empty text falls through
            // and is filled below.
            std::printf("%s\n", published.c_str());
            std::fflush(stdout);
            return;
        }
    } else {
        // Every first start prints this: the mapping is made only below.
        std::printf("OpenMapping Error\n");
        std::fflush(stdout);
    }
    auto created = existing ? std::move(existing) : ks::platform::SharedMemory::Create(kMappingName, kMappingSize);
    if (!created)
        return;
    // Leaves room for the closing zero: a 20-byte folder has it at index 20, while a 300-byte one
    // is stored as its first 255 bytes with the zero at index 255.
    const size_t n = std::min(folder.size(), kMappingSize - 1);
    std::memcpy(created->data(), folder.data(), n);
    created->data()[n] = 0;
    g_mapping = std::move(created);
}

// Gives the name of Config.ini in the folder, making the folder when needed, or the empty text
// when that fails. Only the settings folder is passed with `publish` set, so the daemon's folder
// does not reach the shared mapping.
std::string FileIn(const std::wstring& wideFolder, bool publish)
{
    const std::string folder = CharacterSet::WstringToString(wideFolder);
    if (folder.empty())
        return std::string();
    boost::system::error_code ec;
    if (!boost::filesystem::is_directory(folder, ec)) {
        boost::filesystem::create_directories(folder, ec);
        // This second look decides, rather than the result of create_directories, which is also
        // false when another process made the folder in the meantime.
        if (!boost::filesystem::is_directory(folder, ec))
            return std::string();
    }
    if (publish)
        PublishConfigPath(folder);
    return folder + "/" + kFileName;
}

std::string SettingsFile() { return FileIn(TQUtils::PathUtils::GetShareAppWPath(), true); }
std::string DaemonFile() { return FileIn(TQUtils::PathUtils::GetRemoteControlConfigWPath(), false); }

// A name that is not absolute is taken relative to the program's folder.
std::string Resolve(const std::string& file)
{
    // An empty name passes through unchanged, so WriteText can still recognise a missing folder
    // after resolving. With the program in /opt/app, "Config.ini" becomes "/opt/app/Config.ini".
    if (file.empty() || file[0] == '/')
        return file;
    return std::string(TQUtils::PathUtils::GetAppExecutePath()) + "/" + file;
}

// -1 means absent (so a stored -1 reads as absent too).
int ReadInt(const std::string& file, const char* key)
{
    if (file.empty())
        return -1;
    return ks::platform::ReadProfileInt(Resolve(file), kSection, key, -1);
}

// False when absent; an empty value is present.
bool ReadText(const std::string& file, const char* key, std::string* value)
{
    if (file.empty())
        return false;
    return ks::platform::ReadProfileString(Resolve(file), kSection, key, kTextBufferSize, value);
}

std::string ReadTextOrEmpty(const std::string& file, const char* key)
{
    std::string v;
    return ReadText(file, key, &v) ? v : std::string();
}

// Creates the file on first use and then replaces the one key. The result tells whether the value
// reached the file; the setters ignore it, as the failure is already logged here.
bool WriteText(const std::string& rawFile, const char* key, const std::string& value)
{
    const std::string file = Resolve(rawFile);
    if (file.empty()) {
        KSLOG(3) << "no settings folder, " << key << " not written";
        return false;
    }
    boost::system::error_code ec;
    if (!boost::filesystem::exists(file, ec)) {
        boost::filesystem::create_directories(boost::filesystem::path(file).parent_path(), ec);
        // Append mode creates a missing file but does not truncate one that another process made
        // after the exists check.
        std::ofstream create(file, std::ios::app);
        if (!create) {
            KSLOG(3) << "cannot create " << file << ", " << key << " not written";
            return false;
        }
    }
    if (!ks::platform::WriteProfileString(file, kSection, key, value)) {
        KSLOG(3) << "writing " << key << " to " << file << " failed";
        return false;
    }
    return true;
}

bool WriteInt(const std::string& file, const char* key, long long value)
{
    return WriteText(file, key, std::to_string(value));
}

}  // namespace

// ---- readers (under m_mutex) ------------------------------------------------

void ConfigSys::ReadServiceDiscovery()
{
    const int v = ReadInt(SettingsFile(), "ServiceDiscovery");
    // An absent key (-1) counts as off, just like 0; any other number, 2 for example, counts as
    // on.
    m_isServiceDiscovery = v != -1 && v != 0;
}

void ConfigSys::ReadPermissionMode()
{
    const int v = ReadInt(SettingsFile(), "PermissionMode");
    m_isPermissionMode = v != -1 && v != 0;
}

void ConfigSys::ReadCodeRefreshIndex()
{
    const int v = ReadInt(SettingsFile(), "CodeRefreshIndex");
    // Absent becomes 0 here, because converting -1 straight to unsigned would give 4294967295.
    m_codeRefreshIndex = v == -1 ? 0 : static_cast<uint32_t>(v);
}

void ConfigSys::ReadFloatWindowIndex()
{
    const int v = ReadInt(SettingsFile(), "FloatWindowIndex");
    m_floatWindowIndex = v == -1 ? 0 : static_cast<uint32_t>(v);
}

void ConfigSys::ReadAppVersion() { m_AppVersion = ReadTextOrEmpty(SettingsFile(), "AppVersion"); }

void ConfigSys::ReadPrivacyPolicyVersion()
{
    m_privacyPolicyVersion = ReadTextOrEmpty(SettingsFile(), "PrivacyPolicyVersion");
}

void ConfigSys::ReadUserExperiencePlanVersion()
{
    m_userExperiencePlanVersion = ReadTextOrEmpty(SettingsFile(), "UserExperiencePlanVersion");
}

void ConfigSys::ReadIsAgreeUserExperiencePlan()
{
    const int v = ReadInt(SettingsFile(), "IsAgreeUserExperiencePlan");
    m_isAgreeUserExperiencePlan = v != -1 && v != 0;
}

void ConfigSys::ReadDeviceName() { m_deviceName = ReadTextOrEmpty(SettingsFile(), "DeviceName"); }

std::string ConfigSys::ReadUuid() { return ReadTextOrEmpty(SettingsFile(), "Uuid"); }

void ConfigSys::ReadPolicyId() { m_PolicyId = ReadTextOrEmpty(SettingsFile(), "PolicyId"); }

void ConfigSys::ReadScreenGroupStatus()
{
    m_ScreenGroupStatus = ReadTextOrEmpty(SettingsFile(), "ScreenGroupStatus");
    m_ScreenGroupSecondStatus = ReadTextOrEmpty(SettingsFile(), "ScreenGroupSecondStatus");
    // This key carries a "str" prefix that the member and method names lack. The setter generated
    // by KS_CONFIG_TEXT uses the same spelling; changing only one side would lose the stored value
    // on the next start.
    m_ScreenGroupSecondIP = ReadTextOrEmpty(SettingsFile(), "strScreenGroupSecondIP");
    m_ScreenGroupSecondPort = ReadTextOrEmpty(SettingsFile(), "ScreenGroupSecondPort");
}

void ConfigSys::ReadRemoteControlServicePort()
{
    // Read from the daemon's file, so nothing is published here. Ports from 1 to 65535 pass the
    // narrowing to 16 bits unchanged, and 0 stands for no stored port.
    const int v = ReadInt(DaemonFile(), "ControlServicePort");
    m_ControlServicePort = v == -1 ? 0 : static_cast<uint16_t>(v);
}

// ---- public operations ------------------------------------------------------

void ConfigSys::ReadConfig()
{
    // One lock spans all the reads, so no getter sees a mixture of old and newly loaded values.
    // Uuid and ScreenGroupOneClickButtonStatus are not in the list because their getters read the
    // file themselves, and the daemon's port has its own loader.
    std::lock_guard<std::mutex> lock(m_mutex);
    ReadServiceDiscovery();
    ReadPermissionMode();
    ReadCodeRefreshIndex();
    ReadFloatWindowIndex();
    ReadAppVersion();
    ReadPrivacyPolicyVersion();
    ReadUserExperiencePlanVersion();
    ReadIsAgreeUserExperiencePlan();
    ReadDeviceName();
    ReadPolicyId();
    ReadScreenGroupStatus();
}

void ConfigSys::ReadRemoteControlConfig()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReadRemoteControlServicePort();
}

void ConfigSys::SetServiceDiscovery(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (on == m_isServiceDiscovery)
        return;
    m_isServiceDiscovery = on;
    WriteInt(SettingsFile(), "ServiceDiscovery", on ? 1 : 0);
}

bool ConfigSys::GetServiceDiscovery()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isServiceDiscovery;
}

void ConfigSys::SetPermissionMode(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (on == m_isPermissionMode)
        return;
    m_isPermissionMode = on;
    WriteInt(SettingsFile(), "PermissionMode", on ? 1 : 0);
}

bool ConfigSys::GetPermissionMode()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isPermissionMode;
}

void ConfigSys::SetCodeRefreshIndex(int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Compared as unsigned because the member is, while the file gets the signed number: -5 is
    // held as 4294967291 and written as "-5".
    if (static_cast<uint32_t>(index) == m_codeRefreshIndex)
        return;
    m_codeRefreshIndex = static_cast<uint32_t>(index);
    WriteInt(SettingsFile(), "CodeRefreshIndex", index);
}

int ConfigSys::GetCodeRefreshIndex()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_codeRefreshIndex);
}

void ConfigSys::SetFloatWindowIndex(int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (static_cast<uint32_t>(index) == m_floatWindowIndex)
        return;
    m_floatWindowIndex = static_cast<uint32_t>(index);
    WriteInt(SettingsFile(), "FloatWindowIndex", index);
}

int ConfigSys::GetFloatWindowIndex()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_floatWindowIndex);
}

void ConfigSys::SetIsAgreeUserExperiencePlan(bool agree)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Written even when unchanged, unlike the two switches above, so a refusal also reaches the
    // file although false is the starting value.
    m_isAgreeUserExperiencePlan = agree;
    WriteInt(SettingsFile(), "IsAgreeUserExperiencePlan", agree ? 1 : 0);
}

bool ConfigSys::GetIsAgreeUserExperiencePlan()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isAgreeUserExperiencePlan;
}

// Generates the setter and getter of one text setting. The key is passed separately because it can
// differ from the name. The setter writes without comparing first; the getter's copy is made
// before the lock is released, so later setters cannot change the text a caller holds.
#define KS_CONFIG_TEXT(Name, member, key)                 \
    void ConfigSys::Set##Name(std::string value)          \
    {                                                     \
        std::lock_guard<std::mutex> lock(m_mutex);        \
        member = value;                                   \
        WriteText(SettingsFile(), key, value);            \
    }                                                     \
    std::string ConfigSys::Get##Name()                    \
    {                                                     \
        std::lock_guard<std::mutex> lock(m_mutex);        \
        return member;                                    \
    }

KS_CONFIG_TEXT(AppVersion, m_AppVersion, "AppVersion")
KS_CONFIG_TEXT(DeviceName, m_deviceName, "DeviceName")
KS_CONFIG_TEXT(PolicyId, m_PolicyId, "PolicyId")
KS_CONFIG_TEXT(ScreenGroupStatus, m_ScreenGroupStatus, "ScreenGroupStatus")
KS_CONFIG_TEXT(ScreenGroupSecondStatus, m_ScreenGroupSecondStatus, "ScreenGroupSecondStatus")
KS_CONFIG_TEXT(ScreenGroupSecondIP, m_ScreenGroupSecondIP, "strScreenGroupSecondIP")
KS_CONFIG_TEXT(ScreenGroupSecondPort, m_ScreenGroupSecondPort, "ScreenGroupSecondPort")
#undef KS_CONFIG_TEXT

void ConfigSys::SetScreenGroupOneClickButtonStatus(std::string status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ScreenGroupOneClickButtonStatus = status;
    WriteText(SettingsFile(), "ScreenGroupOneClickButtonStatus", status);
}

std::string ConfigSys::GetScreenGroupOneClickButtonStatus()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The file wins over the member, so a value stored by another process is picked up, and a
    // missing key clears the member.
    m_ScreenGroupOneClickButtonStatus = ReadTextOrEmpty(SettingsFile(), "ScreenGroupOneClickButtonStatus");
    return m_ScreenGroupOneClickButtonStatus;
}

void ConfigSys::SetPrivacyPolicyVersion()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_privacyPolicyVersion = kCurrentPrivacyPolicyVersion;
    WriteText(SettingsFile(), "PrivacyPolicyVersion", m_privacyPolicyVersion);
}

std::string ConfigSys::GetPrivacyPolicyVersion()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_privacyPolicyVersion;
}

bool ConfigSys::IsEqualWithCurrentPrivacyPolicyVersion()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The comparison is by content, so an empty text or another version such as "1.0" gives false
    // until SetPrivacyPolicyVersion has run.
    return m_privacyPolicyVersion == kCurrentPrivacyPolicyVersion;
}

void ConfigSys::SetUserExperiencePlanVersion()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userExperiencePlanVersion = kCurrentUserExperiencePlanVersion;
    WriteText(SettingsFile(), "UserExperiencePlanVersion", m_userExperiencePlanVersion);
}

std::string ConfigSys::GetUserExperiencePlanVersion()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_userExperiencePlanVersion;
}

bool ConfigSys::IsEqualWithCurrentUserExperiencePlanVersion()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_userExperiencePlanVersion == kCurrentUserExperiencePlanVersion;
}

void ConfigSys::SetRemoteControlServicePort(uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ControlServicePort = port;
    WriteInt(DaemonFile(), "ControlServicePort", port);
}

uint16_t ConfigSys::GetRemoteControlServicePort()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ControlServicePort;
}

std::string ConfigSys::GetUUID()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reading, making and writing share one lock, so of two threads asking at once on a first
    // start the second finds the uuid the first has written instead of making its own.
    std::string uuid = ReadUuid();
    if (uuid.empty()) {
        uuid = commonry::NewUuidText();
        // An empty text means that no GUID could be made. It is not stored, so the next call tries
        // again.
        if (!uuid.empty())
            WriteText(SettingsFile(), "Uuid", uuid);
    }
    return uuid;
}

char* ConfigSys::GetPath(const std::string& what, char* destination)
{
    if (!destination)
        return destination;
    // The callers' buffers hold 256 bytes; a longer program path is not cut
    // into a wrong file name or folder but gives the empty text.
    std::string path = ks::platform::ProgramFilePath();
    if (path.size() > 255)
        path.clear();
    // For "/opt/ks/app" the last slash is at index 7: "exe" gives "app" and anything else gives
    // "/opt/ks/". Without a slash the whole path is the file name and the folder is empty, as are
    // both for a path cleared above.
    const size_t slash = path.rfind('/');
    std::string result;
    if (what == "exe")
        result = slash == std::string::npos ? path : path.substr(slash + 1);
    else
        result = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const size_t n = std::min<size_t>(result.size(), 255);
    std::memcpy(destination, result.data(), n);
    destination[n] = '\0';
    return destination;
}

std::string ConfigSys::GetOtaUpdateAppKey()
{
    // The folder is looked up on the first call and kept, while VersionInfo.json is opened anew
    // each time. m_mutex is not taken, as no settings member is involved.
    static const std::string folder = TQUtils::PathUtils::GetAppExecutePath();
    if (folder.empty())
        return std::string();
    std::ifstream in(folder + "/VersionInfo.json", std::ios::binary);
    if (!in)
        return std::string();
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    Json::Value root;
    std::string errors;
    // isObject has to be tested before the lookup, because JsonCpp throws when an array or a plain
    // value is indexed by name.
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
        return std::string();
    // A missing appName yields a null value, which fails the type tests and ends in the empty
    // text. A number 42 gives "42" and true gives "true".
    const Json::Value& name = root["appName"];
    if (name.isString() || name.isNumeric() || name.isBool())
        return name.asString();
    return std::string();
}

void ConfigSys::string_replace(std::string& text, const std::string& from, const std::string& to)
{
    CharacterSet::StringReplace(text, from, to);
}
