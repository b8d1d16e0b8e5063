// The main program's handle on the upgrade service: owns the update pipe's
// server, sends the start configuration and the user's requests, keeps the
// last check result and turns the service's answers into two signals.
//
// Operations are called on the GUI thread; Receice runs on the pipe's
// connection thread, so the signals reach the GUI queued, with copies.
#pragma once

#include <memory>
#include <mutex>

#include <QMetaType>
#include <QObject>

#include "core/PipeDataMoudle.h"
#include "core/PipeServer.h"
#include "corelet_export.h"

Q_DECLARE_METATYPE(PXMOtaCheckDataResponse)
Q_DECLARE_METATYPE(PXMOtaDownLoadDataResponse)

class CORELET_EXPORT CheckUpdateController : public QObject, public PipeCallback {
    Q_OBJECT
public:
    // The pipe the upgrade service connects to.
    static constexpr const char* kPipeName = "\\\\.\\pipe\\PipeName_KavroShare_Server_OtaServer";

    static CheckUpdateController* GetInstance();

    void Start();
    void SetCheckUpdate();
    void SetDownloadSingle(bool start);
    void SetInstall();
    void SetNetWork(bool connected);

    void Receice(PipeType type, int length, std::string text) override;

signals:
    void OtaCheckResponseSgl(PXMOtaCheckDataResponse response);
    void OtaDownLoadDataProgressResponseSgl(PXMOtaDownLoadDataResponse response);

protected:
    // For tests: a controller on a pipe of another name. The program uses GetInstance.
    explicit CheckUpdateController(const char* pipeName);

private:
    void Queue(DataKey key, const std::string& values);

    std::mutex m_mutex;  // guards the three members below
    bool m_isDownloading = false;
    bool m_isNetwork = false;
    PXMOtaCheckDataResponse m_lastCheck;
    std::unique_ptr<PipeDataMoudle> m_packer;
    std::unique_ptr<PipeServer> m_pipeServer;
};
