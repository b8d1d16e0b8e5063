// The upgrade service's logic: the main program's update commands from the
// pipe (one DataKey each), the gateway configuration from its start
// configuration, checks on request and every ten minutes, the package
// download with progress relayed to the main program, and the installer.
//
// Before any installer starts (after a download and on key 8 alike) the
// package is checked against the gateway's MD5 once more, and the script must
// be a regular file that neither group nor others may write; anything else is
// refused and logged, never run. Keys, secrets and the device uuid are masked
// in every log line.
//
// Threads: Receice runs on the pipe thread; checks also on the periodic
// thread; CallbackProgress and CallbackLog on a download thread (or the
// checking thread); installers on threads of their own. None is joined.
// m_mutex guards the gateway client pointer, the identity, the configuration,
// the last check result and the masked texts; flags and the last progress
// are atomic. A download holds its own reference to the gateway client, so a
// new start configuration never frees a client in use.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/PipeDataMoudle.h"
#include "core/PipeServer.h"
#include "upgrade/GatewaySettings.h"
#include "upgrade/OtaController.h"
#include "upgrade/OtaTypes.h"
#include "upgrade/PipeClient.h"

struct IpAdapterInfo {
    std::string name;
    std::string mac;
    std::string ip;
};

class OtaControllers : public PipeCallback, public OtaServerCallback {
public:
    static constexpr const char* kPipeName = "\\\\.\\pipe\\PipeName_KavroShare_Server_OtaServer";
    static constexpr int kPeriodicCheckMs = 600000;

    OtaControllers();
    ~OtaControllers();
    OtaControllers(const OtaControllers&) = delete;
    OtaControllers& operator=(const OtaControllers&) = delete;

    void Start();

    void Receice(PipeType type, int length, std::string message) override;
    void CallbackProgress(bool finish, bool success, int progress, double dltotal, double dlnow) override;
    void CallbackLog(LogType type, std::string text) override;

    // The package file: the roaming folder + "/update/ServerUpdate.exe";
    // "" when the folder cannot be made.
    static std::string PackagePath();
    // Replaces every configured key, secret and the device uuid by "***".
    std::string Mask(std::string text);

private:
    void OtaInit(const std::string& type, const std::string& deviceMac, const std::string& policyId,
                 const std::string& versionCode);
    void HandleOtaCheckRequest(bool silent);
    void AutoDownload(bool silent);
    bool IsOnline();
    std::list<IpAdapterInfo> GetMachineAdapterinfo();
    void StartDownload();
    static void ProcessDownload(OtaControllers* self, std::shared_ptr<OtaServer> server);
    static void ProcessAutoDownload(OtaControllers* self);
    static void ProcessInstall(OtaControllers* self);
    static void ProcessForceInstall(OtaControllers* self);
    void InstallByBat(bool force);
    void Queue(DataKey key, const std::string& values);

    std::unique_ptr<PipeClient> m_pipe;
    std::unique_ptr<PipeDataMoudle> m_packer;
    std::mutex m_mutex;
    std::shared_ptr<OtaServer> m_server;    // under m_mutex
    OtaBaseInfo m_config;                   // under m_mutex
    CurrentAppInfo m_identity;              // under m_mutex
    UpdateVersionInfo m_result;             // under m_mutex
    std::vector<std::string> m_masked;      // under m_mutex
    std::atomic<int> m_lastProgress{-1};
    std::atomic<bool> m_reportProgress{false};
    std::atomic<bool> m_forceDownload{false};
    std::atomic<bool> m_periodicCheck{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_downloading{false};
};
