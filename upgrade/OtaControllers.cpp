/*
 * Turns the main program's pipe messages into update work. Receice decodes each message and
 * dispatches it: the start configuration builds the gateway client, a check stores its answer in
 * m_result, and downloads and installs act only on that stored answer. A download runs on a
 * detached thread and comes back through CallbackProgress, which relays progress to the pipe and
 * starts the installer thread on success. Start has to run first, and a start configuration has to
 * arrive before checks or downloads do anything, because without m_server they return silently.
 * The detached threads keep a plain pointer to this object, so it must outlive them.
 */
#include "upgrade/OtaControllers.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "common/CharacterSet.h"
#include "platform/fs/FileFacts.h"
#include "platform/fs/KnownFolders.h"
#include "platform/log/Logger.h"
#include "platform/netinfo/Netprobe.h"
#include "upgrade/KSBase.h"

namespace {

constexpr const char* kPlatform = "android_rom";
constexpr const char* kForceScript = "Setup.bat";
constexpr const char* kNormalScript = "SetupNormal.bat";
constexpr const char* kMaskText = "***";

const char* Flag(bool b) { return b ? "1" : "0"; }

}  // namespace

OtaControllers::OtaControllers() = default;
OtaControllers::~OtaControllers() = default;

void OtaControllers::Start()
{
    // The packer and the callback are in place before the pipe thread starts, because Receice may
    // run at once and reads m_packer without a lock.
    m_packer = std::make_unique<PipeDataMoudle>();
    m_pipe = std::make_unique<PipeClient>();
    m_pipe->Register(this);
    m_pipe->Start(kPipeName);
    m_pipe->SetType(kPipeTypeUpdate);
    KSLOG(1) << "init ota start";
}

// Takes m_mutex, which is not recursive, so a caller that already holds it would deadlock; that is
// why the lock blocks in Receice and OtaInit close before their log lines. m_masked only grows, so
// values from an earlier start configuration stay masked too.
std::string OtaControllers::Mask(std::string text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    OtaBase base;
    for (const std::string& secret : m_masked)
        base.ReplaceString(text, secret, kMaskText);
    return text;
}

// Messages queued before Start are dropped silently.
void OtaControllers::Queue(DataKey key, const std::string& values)
{
    if (m_pipe && m_packer)
        m_pipe->InsertData(m_packer->PackageData(key, values));
}

void OtaControllers::Receice(PipeType type, int, std::string message)
{
    if (type != kPipeTypeUpdate || !m_packer) {
        KSLOG(1) << "data:" << Mask(message);
        return;
    }
    std::string values;
    const DataKey key = m_packer->UnPackageData(message, values);
    StartConfig config;
    if (key == DataKey::StartConfig) {
        // Its uuid must be masked already in the line that shows it arrive.
        config = m_packer->UnPackageStartConfigResponse(values);
        // The block ends before the log line below, since Mask takes the same mutex. An empty uuid
        // is left out, as it would give ReplaceString nothing to search for.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!config.deviceMac.empty())
            m_masked.push_back(config.deviceMac);
    }
    KSLOG(1) << "data:" << Mask(message);
    switch (key) {
    case DataKey::StartConfig:
        OtaInit(config.type, config.deviceMac, config.policyId, config.versionCode);
        break;
    case DataKey::CheckRequest:
        KSLOG(1) << "Receice Check New Version Request";
        HandleOtaCheckRequest(false);
        break;
    case DataKey::DownloadRequest: {
        KSLOG(1) << "Receice download Request";
        bool hasUpdate = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hasUpdate = m_result.hasUpdate;
        }
        // Without a stored answer that offers an update there is nothing to download, so the
        // request ends here without a reply.
        if (!hasUpdate)
            break;
        // Set before the busy tests, so a request that arrives during a download nobody asked to
        // see still turns its progress messages on. Nothing sets it back to false.
        m_reportProgress = true;
        const int progress = m_lastProgress;
        if (m_forceDownload) {
            KSLOG(1) << "current is force update";
        } else if ((progress >= 1 && progress <= 99) || m_downloading) {
            KSLOG(1) << "current is downloading.";
        } else {
            // -1 is no real percentage, so even a first report of 0 differs from it and is sent.
            m_lastProgress = -1;
            StartDownload();
        }
        break;
    }
    case DataKey::DownloadCancel: {
        KSLOG(1) << "Receice download cancel";
        // -99 lies outside 1 to 99, so the busy tests no longer see a running download in it.
        // m_cancelled is set before the client is told to stop, so that the final CallbackProgress
        // already finds it and keeps the partial file.
        m_lastProgress = -99;
        m_cancelled = true;
        // Only progress that has not gone out yet is void; a check answer or a
        // configuration reply still queued is not.
        if (m_pipe && m_packer)
            m_pipe->RemoveData([this](const std::string& queued) {
                std::string ignored;
                return m_packer->UnPackageData(queued, ignored) == DataKey::DownloadProgress;
            });
        std::shared_ptr<OtaServer> server;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            server = m_server;
        }
        if (server)
            server->DownLoadCancel();
        break;
    }
    case DataKey::DownloadAuto:
        KSLOG(1) << "Receice download auto";
        AutoDownload(false);
        break;
    case DataKey::Install: {
        bool hasUpdate = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hasUpdate = m_result.hasUpdate;
        }
        KSLOG(1) << "PXMInstall:" << Flag(hasUpdate);
        // A thread of its own keeps the package check and the script start from holding up the
        // pipe thread.
        if (hasUpdate)
            std::thread(&OtaControllers::ProcessInstall, this).detach();
        break;
    }
    default:
        break;
    }
}

void OtaControllers::OtaInit(const std::string& type, const std::string& deviceMac, const std::string& policyId,
                             const std::string& versionCode)
{
    const GatewaySettings settings = ReadGatewaySettings();
    // Only the exact text "0" selects the test gateway; any other type, an empty one included,
    // selects the release gateway.
    const bool test = type == "0";
    const OtaBaseInfo config = test ? settings.test : settings.release;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Registered before the first log line below that could show them. Empty settings are
        // skipped.
        for (const std::string& secret : {config.headerAppKey, config.signSecret, settings.appKey})
            if (!secret.empty())
                m_masked.push_back(secret);
    }
    if (test) {
        KSLOG(1) << "current mode is test,url:" << config.baseUrl;
    } else {
        KSLOG(1) << "updateAppKey:" << Mask(type);
        KSLOG(1) << "current mode is release, url:" << config.baseUrl;
    }
    // A missing address is only logged: the reply is still queued and the client is still built.
    if (config.baseUrl.empty())
        KSLOG(2) << "no update gateway address is configured (KS_UPDATE_GATEWAY_URL, KS_UPDATE_GATEWAY_TEST_URL)";
    CurrentAppInfo identity;
    identity.appKey = settings.appKey;
    identity.deviceMac = deviceMac;
    identity.platform = kPlatform;
    identity.policyId = policyId;
    identity.versionCode = versionCode;
    KSLOG(1) << Mask(type + ",deviceMac:" + deviceMac);
    Queue(DataKey::ConfigReply, type + "," + deviceMac);
    // The client gets its callback and configuration before it is published in m_server, so no
    // other thread can pick up a half-configured one.
    auto server = std::make_shared<OtaServer>();
    server->SetCallbackProgress(this);
    server->SetConfig(config, identity);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_config = config;
        m_identity = identity;
        m_server = std::move(server);  // a running download keeps the old one
    }
    KSLOG(1) << "init ota config";
}

// Runs the check on the calling thread and stores the answer; `silent` suppresses only the reply
// to the main program, not the storing.
void OtaControllers::HandleOtaCheckRequest(bool silent)
{
    KSLOG(1) << "check ota:" << Flag(silent);
    std::shared_ptr<OtaServer> server;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        server = m_server;
    }
    if (!server)
        return;
    // Called without m_mutex, because the client logs through CallbackLog on this same thread and
    // Mask takes that mutex.
    const UpdateVersionInfo result = server->GetUpdateVersion();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The whole record is replaced, so an answer without an update also makes later download
        // and install requests do nothing.
        m_result = result;
    }
    PXMOtaCheckDataResponse response;
    response.hasUpdate = result.hasUpdate;
    if (result.hasUpdate) {
        response.policyId = result.policyId;
        response.name = result.name;
        response.versionCode = result.versionCode;
        response.updateDesc = result.updateDesc;
        const std::string path = PackagePath();
        // True only when the file already on disk matches the announced MD5; a partial or older
        // package counts as not there.
        response.existFile = !path.empty() && OtaBase().CheckDownLoadFile(result.fileMd5, path.c_str());
    }
    if (m_pipe && m_packer && !silent)
        Queue(DataKey::CheckResponse, m_packer->PackagePXMOtaCheckResponse(response));
}

// Checks, then downloads at once if the update is forced; an ordinary update is only announced,
// and only when not silent.
void OtaControllers::AutoDownload(bool silent)
{
    HandleOtaCheckRequest(silent);
    bool force = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        force = m_result.hasUpdate && m_result.isForceUpdate;
    }
    const int progress = m_lastProgress;
    if (force && !m_downloading && !(progress >= 1 && progress <= 99)) {
        // Set before the download starts, so that a quick finish already finds it and picks the
        // force script.
        m_forceDownload = true;
        m_lastProgress = -1;
        StartDownload();
    }
    // exchange returns the old value, so only the first call starts the periodic thread; later
    // calls, including those from that thread itself, find true.
    if (!m_periodicCheck.exchange(true))
        std::thread(&OtaControllers::ProcessAutoDownload, this).detach();
}

void OtaControllers::StartDownload()
{
    std::shared_ptr<OtaServer> server;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        server = m_server;
    }
    // The client is tested first: otherwise m_downloading would be set with no download to clear
    // it. The exchange lets just one of two simultaneous callers through.
    if (!server || m_downloading.exchange(true))
        return;
    std::thread(&OtaControllers::ProcessDownload, this, std::move(server)).detach();
}

void OtaControllers::ProcessDownload(OtaControllers* self, std::shared_ptr<OtaServer> server)
{
    const std::string path = PackagePath();
    // The returned bool is not needed here, as the outcome is handled in CallbackProgress.
    server->DownLoadNewVersion(path.c_str());
    self->m_downloading = false;
}

void OtaControllers::ProcessAutoDownload(OtaControllers* self)
{
    for (;;) {
        // Sleeps first, because the AutoDownload call that started this thread has just made a
        // check.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodicCheckMs));
        self->AutoDownload(true);
    }
}

std::string OtaControllers::PackagePath()
{
    const std::string folder = ks::platform::KnownFolderPath(ks::platform::KnownFolder::RoamingAppData, false) +
                               "/update/";
    std::error_code ec;
    // An existing folder is not an error, so every call can repeat this.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        KSLOG(3) << "create config dir fail:" << ec.message();
        return std::string();
    }
    return folder + "ServerUpdate.exe";
}

void OtaControllers::CallbackProgress(bool finish, bool success, int progress, double dltotal, double dlnow)
{
    if (!m_pipe || !m_packer)
        return;
    if (!finish) {
        // Only a changed percentage is logged and sent: 41, 41, 42 gives two messages. The value
        // is stored even when reporting is off, because the busy tests rely on it.
        if (progress != m_lastProgress) {
            KSLOG(1) << "callback progress:" << "finsh:" << 0 << ",sucess:" << Flag(success) << ",progress:" << progress;
            if (m_reportProgress) {
                PXMOtaDownLoadDataResponse r;
                r.sucess = success;
                r.progress = progress;
                r.dltotal = dltotal;
                r.dlnow = dlnow;
                Queue(DataKey::DownloadProgress, m_packer->PackagePXMOtaDownLoadDataResponse(r));
            }
        }
        m_lastProgress = progress;
        return;
    }
    KSLOG(1) << "callback progress:" << "finsh:" << 1 << ",sucess:" << Flag(success) << ",progress:" << progress;
    if (m_reportProgress) {
        PXMOtaDownLoadDataResponse r;
        r.finsh = true;
        r.sucess = success;
        // The finish message carries 100 after a failure or cancel as well, so the receiver has to
        // read `sucess` for the outcome.
        r.progress = 100;
        Queue(DataKey::DownloadProgress, m_packer->PackagePXMOtaDownLoadDataResponse(r));
    }
    const std::string path = PackagePath();
    if (success) {
        // Reads and clears the flag in one step, so one forced download leads to one forced
        // install.
        const bool force = m_forceDownload.exchange(false);
        std::thread(force ? &OtaControllers::ProcessForceInstall : &OtaControllers::ProcessInstall, this).detach();
    } else if (m_cancelled) {
        m_cancelled = false;
        m_forceDownload = false;
    } else if (IsOnline()) {
        std::error_code ec;
        // remove also returns false when there was no file, so the second log line covers that
        // case too.
        if (std::filesystem::remove(path, ec))
            KSLOG(1) << "remote file sucess." << path;
        else
            KSLOG(1) << "remote file failed." << path;
        m_forceDownload = false;
    } else {
        KSLOG(1) << "not network";
        m_forceDownload = false;
    }
    m_lastProgress = progress;
    m_downloading = false;
}

void OtaControllers::CallbackLog(LogType, std::string text)
{
    KSLOG(1) << "check ota log:" << Mask(std::move(text));
}

void OtaControllers::ProcessInstall(OtaControllers* self) { self->InstallByBat(false); }
void OtaControllers::ProcessForceInstall(OtaControllers* self) { self->InstallByBat(true); }

void OtaControllers::InstallByBat(bool force)
{
    std::wstring folder;
    KSBase::GetCurrentPath(folder);
    // The script name is appended without a separator, so the folder has to end with one.
    const std::string path = CharacterSet::WstringToString(folder) + (force ? kForceScript : kNormalScript);
    KSLOG(1) << "install path:" << path;
    std::string md5;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied so that the file is hashed without the lock. If a later check has announced
        // another package, the older file no longer matches and is not installed.
        md5 = m_result.fileMd5;
    }
    // The package may have changed since it was downloaded (key 8 comes much
    // later): only the gateway's package is ever installed.
    const std::string package = PackagePath();
    if (!OtaBase().CheckDownLoadFile(md5, package.c_str())) {
        KSLOG(3) << "Start latest version app failed. The package " << package
                 << " does not match the announced MD5; not installed";
        return;
    }
    ks::platform::PathFacts facts;
    // 022 is octal for the write bits of group and others: mode 0755 gives 0 and passes, 0775
    // gives 020 and is refused. A failed lookup is refused as well.
    if (!ks::platform::FactsOfPath(path, &facts) || !facts.regularFile || (facts.permissions & 022) != 0) {
        KSLOG(3) << "Start latest version app failed. " << path
                 << " is not a regular file that only its owner may write";
        return;
    }
    if (KSBase::StartProgram(path, {path}, false))
        KSLOG(1) << "Start latest version app and quit.";
    else
        KSLOG(3) << "Start latest version app failed.";
}

// Decides whether a failed download loses its file. No host is contacted, so true means a usable
// route, not a reachable gateway.
bool OtaControllers::IsOnline()
{
    // The stand-in for the network list manager's "connected to the
    // internet": a connected adapter with a default gateway.
    ks::platform::Netprobe probe;
    for (const NetworkInfo& info : probe.GetNetworkInfos())
        if (info.connected && !info.gateways.empty())
            return true;
    return false;
}

std::list<IpAdapterInfo> OtaControllers::GetMachineAdapterinfo()
{
    std::list<IpAdapterInfo> adapters;
    ks::platform::Netprobe probe;
    int number = 0, ipNumber = 0;
    for (const NetworkInfo& info : probe.GetNetworkInfos()) {
        std::string mac = info.mac, dashed = info.mac;
        for (char& c : mac)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        dashed = mac;
        for (char& c : dashed)
            if (c == ':')
                c = '-';
        std::printf("网卡数量：%d\n网卡名称：%s\n网卡描述：%s\n", ++number, info.adapterName.c_str(),
                    info.adapterName.c_str());
        if (info.type == kNetworkWired)
            std::printf("网卡类型：ETHERNET\n");
        std::printf("网卡MAC地址：%s\n网卡IP地址如下：\n", dashed.c_str());
        std::printf("该网卡上的IP数量：%d\nIP 地址：%s\n子网地址：\n网关地址：%s\n", ++ipNumber, info.ip.c_str(),
                    info.gateways.empty() ? "" : info.gateways.front().c_str());
        std::printf("%s\n", std::string(68, '-').c_str());
        adapters.push_back({info.adapterName, mac, info.ip});
    }
    return adapters;
}
