// The worker behind KStoreController: one run at a time on a thread of its
// own, paused and resumed at its pause points (RunGate.h), stopped by the
// controller's destructor.
//
// The thread holds a shared reference to the worker, so the worker's state
// outlives a controller that stopped waiting for it.
//
// Locks: m_mutex guards the run state, the settings and the thread handle;
// m_callbackMutex guards m_callback and m_silenced and is held while the
// call-back runs, so silencing waits for a call in progress. m_callbackMutex
// is never taken while m_mutex is held.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cloudlog/CloudLogClient.h"
#include "cloudlog/RunGate.h"
#include "cloudlog/ZipServer.h"

class KStoreCallback;

namespace cloudlog {

class LogUploadWorker : public std::enable_shared_from_this<LogUploadWorker>, private RunGate {
public:
    LogUploadWorker();
    ~LogUploadWorker() override;

    // Caller's thread.
    void SetUrl(std::string baseUrl);
    void SetCallBack(KStoreCallback* callback);
    void SetServerProductCodeModule();
    long SetUpLoadLog(const std::string& logFolder);
    void Cancel(long handle);
    // The controller's destructor.
    void Shutdown();

private:
    enum class State { Idle, Running, Paused };

    // Worker thread.
    void Run();
    bool ZipAndUpload();
    bool Pass() override;
    void Rename(const char* text);

    // Any thread: forwards to the call-back unless none is registered or the
    // worker was silenced.
    void Report(const std::string& text);
    void ReportCode(bool success, const std::string& code);

    std::mutex m_mutex;
    std::condition_variable m_cv;  // state changes, stop, end of the thread
    State m_state = State::Idle;   // under m_mutex
    bool m_stop = false;           // under m_mutex
    bool m_threadEnded = true;     // under m_mutex
    std::string m_baseUrl;         // under m_mutex
    std::string m_logFolder;       // under m_mutex
    bool m_secondProductCode = false;  // under m_mutex
    long m_handle = 0;             // caller's thread
    std::thread m_thread;          // caller's thread

    std::mutex m_callbackMutex;
    KStoreCallback* m_callback = nullptr;  // under m_callbackMutex
    bool m_silenced = false;               // under m_callbackMutex

    // Worker thread only.
    CloudLogClient m_client;
    ZipServer m_zip;
    std::string m_zipBaseName = "share_log";
    int m_renameCounter = 0;
};

}  // namespace cloudlog
