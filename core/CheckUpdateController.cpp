/*
 * Passes update requests to the upgrade service over a pipe and turns its answers into signals.
 * Every outgoing message goes through Queue, which packs a DataKey with its values and hands the
 * result to the pipe server. Answers come in at Receice, which unpacks them, stores what they say
 * under m_mutex and emits after releasing it. That stored state gates later requests: a running
 * download holds back a check, and a download needs a last check that found an update.
 */
#include "core/CheckUpdateController.h"

#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "platform/log/Logger.h"

CheckUpdateController* CheckUpdateController::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static CheckUpdateController* const instance = new CheckUpdateController(kPipeName);
    return instance;
}

CheckUpdateController::CheckUpdateController(const char* pipeName)
{
    // The signals cross threads as queued copies, which Qt can deliver only for registered types.
    qRegisterMetaType<PXMOtaCheckDataResponse>("PXMOtaCheckDataResponse");
    qRegisterMetaType<PXMOtaDownLoadDataResponse>("PXMOtaDownLoadDataResponse");
    m_packer = std::make_unique<PipeDataMoudle>();
    m_pipeServer = std::make_unique<PipeServer>();
    // Callback and type are set before Start, so they are in place when the first client connects;
    // m_packer exists by then because Receice uses it.
    m_pipeServer->Register(this);
    m_pipeServer->SetType(kPipeTypeUpdate);
    m_pipeServer->Start(pipeName);
}

void CheckUpdateController::Queue(DataKey key, const std::string& values)
{
    if (!m_pipeServer || !m_packer)
        return;
    m_pipeServer->InsertData(m_packer->PackageData(key, values));
}

void CheckUpdateController::Start()
{
    StartConfig config;
    config.type = ConfigSys::GetOtaUpdateAppKey();
    config.deviceMac = ConfigSys::GetUUID();
    config.policyId = ConfigSys::GetPolicyId();
    config.versionCode = AppState::GetInstance()->GetClientVersion();
    Queue(DataKey::StartConfig, m_packer->PackageStartConfigResponse(config));
    Queue(DataKey::DownloadAuto, std::string());
}

void CheckUpdateController::SetCheckUpdate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_isDownloading) {
            KSLOG(1) << "current is downloading,so can not checkout.";
            return;
        }
    }
    Queue(DataKey::CheckRequest, std::string());
}

void CheckUpdateController::SetDownloadSingle(bool start)
{
    if (!start) {
        Queue(DataKey::DownloadCancel, std::string());
        return;
    }
    bool hasUpdate;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hasUpdate = m_lastCheck.hasUpdate;
    }
    if (hasUpdate)
        Queue(DataKey::DownloadRequest, std::string());
}

void CheckUpdateController::SetInstall() { Queue(DataKey::Install, std::string()); }

void CheckUpdateController::SetNetWork(bool connected)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isNetwork = connected;
        // A finishing report may not follow once the network is lost; clearing the flag here lets
        // SetCheckUpdate pass again.
        if (!connected)
            m_isDownloading = false;
    }
    KSLOG(1) << "network status:" << (connected ? 1 : 0);
}

void CheckUpdateController::Receice(PipeType type, int length, std::string text)
{
    (void)length;
    KSLOG(1) << text;
    if (type != kPipeTypeUpdate)
        return;
    std::string values;
    const DataKey key = m_packer->UnPackageData(text, values);
    if (key == DataKey::CheckResponse) {
        const PXMOtaCheckDataResponse response = m_packer->UnPackagePXMOtaCheckResponse(values);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Stored even without an update, so a negative answer replaces an earlier positive one
            // and SetDownloadSingle(true) then sends nothing.
            m_lastCheck = response;
        }
        if (response.hasUpdate) {
            ConfigSys::SetPolicyId(response.policyId);
            emit OtaCheckResponseSgl(response);
        }
    } else if (key == DataKey::DownloadProgress) {
        const PXMOtaDownLoadDataResponse response = m_packer->UnPackagePXMOtaDownLoadDataResponse(values);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Follows the service's reports, not the request: a report with finsh false sets the
            // flag, one with finsh true clears it.
            m_isDownloading = !response.finsh;
        }
        emit OtaDownLoadDataProgressResponseSgl(response);
    }
}
