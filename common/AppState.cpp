/*
 * Answers questions about this program's identity and state from memory, and passes network
 * changes on to subscribers. The client name and the version are filled in on first request; the
 * network record arrives from the monitor through SetNetworkInfo, which stores it before
 * delivering it. Where both locks are needed, m_callbackMutex is taken before m_stateMutex; the
 * opposite order anywhere could deadlock.
 */
#include "common/AppState.h"

#include <exception>

#include <boost/format.hpp>

#include "common/CharacterSet.h"
#include "common/ConfigSys.h"
#include "common/GuidText.h"
#include "common/NetworkMonitor.h"
#include "platform/fs/KnownFolders.h"
#include "platform/log/Logger.h"
#include "platform/sys/System.h"

constexpr uint16_t AppState::kCmdServerPorts[4];

namespace {

// Standard 32-bit FNV-1a.
uint32_t Fnv1a(const std::string& bytes)
{
    uint32_t hash = 2166136261u;
    // Unsigned, so that byte 0xE9 enters the xor as 233 and is not sign-extended to 0xFFFFFFE9.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

std::string BuildClientName()
{
    char file[256] = {};
    ConfigSys::GetPath("exe", file);
    std::string name = file;
    CharacterSet::StringReplace(name, ".exe", "");
    // The hash is cut to its first four decimal digits: 2166136261 gives "2166". The same machine
    // identity gives the same suffix each time.
    const std::string digits = std::to_string(Fnv1a(ks::platform::MachineIdentity()));
    return name + digits.substr(0, 4);
}

void Deliver(const NetInfoCallback& cb, const NetworkInfo& info)
{
    // An exception must stop here, or it would keep the remaining call-backs from hearing of the
    // change and unwind into the monitor's thread or the registering caller.
    try {
        cb(info);
    } catch (const std::exception& e) {
        KSLOG(3) << "network call-back threw: " << e.what();
    } catch (...) {
        KSLOG(3) << "network call-back threw";
    }
}

}  // namespace

AppState* AppState::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static AppState* const instance = new AppState(true);
    return instance;
}

AppState::AppState(bool watchNetwork)
{
    m_uuid = commonry::NewUuidText();
    // The lambda keeps a bare `this`, and the monitor may call it before this constructor has
    // returned; the members it uses are already initialised by then.
    if (watchNetwork)
        m_monitor = new NetworkMonitor([this](NetworkInfo info) { SetNetworkInfo(std::move(info)); });
}

AppState::~AppState() = default;

std::string AppState::GetUuid() { return m_uuid; }

std::string AppState::GetClientName()
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_clientName.empty())
            return m_clientName;
    }
    // The settings are read without the lock, so two threads can get this far together; the second
    // check below makes both return the name stored first.
    std::string name = ConfigSys::GetDeviceName();
    const bool built = name.empty();
    if (built)
        name = BuildClientName();
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_clientName.empty())
            return m_clientName;  // another thread got there first
        m_clientName = name;
    }
    // Only a built name is written back; one that came from the settings is already there.
    if (built)
        ConfigSys::SetDeviceName(name);
    return name;
}

void AppState::SetClientName(std::string name)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Compared with the name in memory, not with the settings: before a name is loaded, any
        // non-empty one counts as different and is written.
        if (name == m_clientName)
            return;
        m_clientName = name;
    }
    ConfigSys::SetDeviceName(name);
}

std::string AppState::GetClientVersion()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // When the parts cannot be read the text stays empty, so the next call tries again.
    if (m_clientVersion.empty()) {
        uint16_t parts[4];
        if (ks::platform::ProductVersionParts(parts)) {
            const std::string text =
                (boost::format("%d.%d.%d.%d") % parts[0] % parts[1] % parts[2] % parts[3]).str();
            m_clientVersion = CharacterSet::WstringToString(CharacterSet::StringToWstring(text));
        }
    }
    return m_clientVersion;
}

void AppState::SetCmdServerPort(unsigned int port) { m_cmdServerPort = port; }

unsigned int AppState::GetCmdServerPort() { return m_cmdServerPort; }

int AppState::GetCmdServerPortIndex()
{
    const unsigned int port = m_cmdServerPort;
    for (int i = 0; i < 4; ++i)
        if (port == kCmdServerPorts[i])
            return i;
    return -1;
}

void AppState::SetShowingWindowCount(int count) { m_showingWindowCount.store(count); }

int AppState::GetShowingWindowCount() { return m_showingWindowCount.load(); }

void AppState::AddScreenGroupShowingWindowCount() { ++m_screenGroupShowingWindowCount; }

// There is no floor at zero, so each call must answer one earlier Add.
void AppState::DecScreenGroupShowingWindowCount() { --m_screenGroupShowingWindowCount; }

int AppState::GetScreenGroupShowingWindowCount() { return m_screenGroupShowingWindowCount.load(); }

NetworkInfo AppState::GetNetworkInfo()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_networkInfo;
}

void AppState::RegisterNetInfoCallback(NetInfoCallback callback)
{
    if (!callback)
        return;
    // Held across the append and the first call, so a change cannot be delivered in between and
    // then be followed by an older record. Registering twice makes two entries, each called on
    // every change.
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callbacks.push_back(callback);
    Deliver(callback, GetNetworkInfo());
}

void AppState::UnRegisterNetInfoCallback(NetInfoCallback callback)
{
    using Plain = void (*)(NetworkInfo);
    const Plain* fn = callback.target<Plain>();
    if (!fn) {
        KSLOG(2) << "a wrapped call-back cannot be recognised; pass the bind expression itself";
        return;
    }
    const Plain wanted = *fn;
    RemoveFirstCallback([wanted](const NetInfoCallback& entry) {
        const Plain* held = entry.target<Plain>();
        return held && *held == wanted;
    });
}

void AppState::RemoveFirstCallback(const std::function<bool(const NetInfoCallback&)>& same)
{
    // Deliveries hold this lock too, so removal waits for a running one; once it returns, the
    // removed entry is not called again.
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    for (auto it = m_callbacks.begin(); it != m_callbacks.end(); ++it) {
        if (same(*it)) {
            m_callbacks.erase(it);
            return;
        }
    }
}

void AppState::SetNetworkInfo(NetworkInfo info)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    {
        // Released before the deliveries, so a call-back may use GetNetworkInfo, and it then reads
        // the record it was handed.
        std::lock_guard<std::mutex> state(m_stateMutex);
        if (!NetworkMonitor::Differs(info, m_networkInfo))
            return;
        m_networkInfo = info;
    }
    // Every call-back hears the same record: changes come only through here,
    // under m_callbackMutex.
    for (const NetInfoCallback& cb : m_callbacks)
        Deliver(cb, info);
}
