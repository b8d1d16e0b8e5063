#include "cloudlog/LogUploadWorker.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cloudlog/CloudLogSettings.h"
#include "cloudlog/HttpClient.h"
#include "cloudlog/KStoreController.h"
#include "platform/fs/KnownFolders.h"

namespace fs = std::filesystem;

namespace cloudlog {

namespace {

constexpr const char* kPolicyPath = "/api/v1/fileStore/getSimpleFileUploadPolicy";
constexpr const char* kNotifyPath = "/api/v1/fileStore/notifyKstoreUploadResult";
constexpr const char* kReportPath = "/api/v1/log/report";
constexpr const char* kWorkFolderName = "share_temp_zip_log";
constexpr const char* kCopyFolderName = "share_log";
constexpr const char* kZipBaseName = "share_log";
// How long the controller's destructor waits for a stopped run to end.
constexpr auto kStopWait = std::chrono::milliseconds(200);

// Handles of all controllers' runs: distinct and greater than 0.
std::atomic<long> g_nextHandle{1};

std::string WithoutTrailingSlash(std::string path)
{
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

LogUploadWorker::LogUploadWorker()
    : m_baseUrl(DefaultServiceUrl()),
      m_client(HttpClient::GetInstance(), [this](const std::string& text) { Report(text); })
{
}

LogUploadWorker::~LogUploadWorker()
{
    // Only after Shutdown detached a thread that outlived its wait can the
    // last reference go on the worker thread itself; never join from there.
    if (m_thread.joinable())
        m_thread.detach();
}

void LogUploadWorker::SetUrl(std::string baseUrl)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_baseUrl = std::move(baseUrl);
}

void LogUploadWorker::SetCallBack(KStoreCallback* callback)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = callback;
}

void LogUploadWorker::SetServerProductCodeModule()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_secondProductCode = true;
}

long LogUploadWorker::SetUpLoadLog(const std::string& logFolder)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logFolder = logFolder;
    }
    Report("SetUpLoadLog start ");
    std::thread finished;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_state == State::Paused) {
            m_state = State::Running;
            m_cv.notify_all();
            lock.unlock();
            Report("ResumeThread ");
            return m_handle;
        }
        if (m_state == State::Running)
            return m_handle;
        finished = std::move(m_thread);
    }
    // The last run has handed over its result and is ending: at most its
    // closing text is left to report.
    if (finished.joinable())
        finished.join();
    Report("CreateThread ");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = State::Running;
        m_threadEnded = false;
    }
    try {
        m_thread = std::thread([self = shared_from_this()] { self->Run(); });
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = State::Idle;
        m_threadEnded = true;
        return 0;
    }
    m_handle = g_nextHandle.fetch_add(1);
    return m_handle;
}

void LogUploadWorker::Cancel(long handle)
{
    if (handle == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == State::Running)
            m_state = State::Paused;
    }
    Report("SuspendThread ");
    Report("user cancel.");
}

void LogUploadWorker::Shutdown()
{
    const bool hadThread = m_thread.joinable();
    if (hadThread) {
        Report("begin closeHandle.");
        {
            // Waits for a call-back in progress; the stopping run reports
            // nothing more.
            std::lock_guard<std::mutex> lock(m_callbackMutex);
            m_silenced = true;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_cv.notify_all();
        }
        m_zip.Close();
        bool ended = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ended = m_cv.wait_for(lock, kStopWait, [this] { return m_threadEnded; });
        }
        if (ended)
            m_thread.join();
        else
            m_thread.detach();  // it holds its own reference to this worker
        m_handle = 0;
    }
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    if (hadThread && m_callback != nullptr)
        m_callback->CallbackLog("end closeHandle.");
    m_silenced = true;
    m_callback = nullptr;
}

bool LogUploadWorker::Pass()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_stop || m_state != State::Paused; });
    return !m_stop;
}

void LogUploadWorker::Report(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    if (m_callback != nullptr && !m_silenced)
        m_callback->CallbackLog(text);
}

void LogUploadWorker::ReportCode(bool success, const std::string& code)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    if (m_callback == nullptr || m_silenced)
        return;
    m_callback->CallbackLog(success ? "feedback code:" + code : std::string("feedback code failed."));
    m_callback->CallbackCode(success, code);
}

void LogUploadWorker::Run()
{
    ScopedRunGate gate(this);
    std::string baseUrl;
    bool secondProductCode = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        baseUrl = m_baseUrl;
        secondProductCode = m_secondProductCode;
    }
    bool success = false;
    std::string code;
    try {
    do {
        if (!Pass())
            break;
        if (!m_client.GetSimpleFileUploadPolicy(baseUrl + kPolicyPath)) {
            Report("GetSimpleFileUploadPolicy0 failed.");
            break;
        }
        if (!Pass())
            break;
        if (!ZipAndUpload()) {
            Report("UpLoadToKStore0 failed.");
            break;
        }
        if (!Pass())
            break;
        if (!m_client.NotifyKstoreUploadResult(baseUrl + kNotifyPath)) {
            Report("NotifyKstoreUploadResult0 failed.");
            break;
        }
        if (!Pass())
            break;
        const ReportResult report = m_client.NotifyReport(baseUrl + kReportPath, ProductCode(secondProductCode));
        // A "0" without a code would leave the user nothing to quote.
        if (report.status == "0" && !report.data.empty()) {
            success = true;
            code = report.data;
        }
    } while (false);
    } catch (const std::exception& e) {
        // Nothing may leave the worker thread; the run counts as failed.
        std::fprintf(stderr, "log upload run failed: %s\n", e.what());
        success = false;
        code.clear();
    }

    {
        // Idle before the result goes out, so that a SetUpLoadLog made in
        // answer to it starts a new run rather than finding this one active.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = State::Idle;
    }
    ReportCode(success, code);
    Report("begin closeHandle");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threadEnded = true;
    m_cv.notify_all();
}

void LogUploadWorker::Rename(const char* text)
{
    ++m_renameCounter;
    m_zipBaseName = kZipBaseName + std::to_string(m_renameCounter);
    Report(text);
    Report(m_zipBaseName);
}

bool LogUploadWorker::ZipAndUpload()
{
    const std::string appData = ks::platform::KnownFolderPath(ks::platform::KnownFolder::RoamingAppData, true);
    if (appData.empty()) {
        Report("UpLoadToKStore false.");
        return false;
    }
    const std::string workFolder = appData + "/" + kWorkFolderName;
    const std::string copyFolder = workFolder + "/" + kCopyFolderName;
    std::error_code ec;
    fs::remove_all(copyFolder, ec);
    if (m_renameCounter != 0)
        fs::remove_all(workFolder, ec);

    std::string zipName = m_zipBaseName + ".zip";
    std::string zipPath = workFolder + "/" + zipName;
    bool renamed = false;
    if (!fs::remove(zipPath, ec) && ec) {
        Rename("zip failed rename ex");
        renamed = true;
    } else {
        const fs::file_status status = fs::status(zipPath, ec);
        if (status.type() != fs::file_type::not_found) {
            Rename(ec ? "zip failed rename" : "zip failed rename.");
            renamed = true;
        }
    }
    if (renamed) {
        // A zip that cannot be removed cannot be written either: this run
        // already uses the fresh name, so the leftover does not stop it.
        zipName = m_zipBaseName + ".zip";
        zipPath = workFolder + "/" + zipName;
        fs::remove(zipPath, ec);
    }
    // The copy and the zip hold the user's logs: they go again when the run
    // is done with them.
    auto cleanUp = [&] {
        std::error_code ignored;
        fs::remove_all(copyFolder, ignored);
        fs::remove(zipPath, ignored);
        fs::remove(workFolder, ignored);  // only when nothing else is left in it
    };
    fs::create_directories(workFolder, ec);

    std::string logFolder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        logFolder = WithoutTrailingSlash(m_logFolder);
    }
    fs::recursive_directory_iterator it(logFolder, ec);
    if (ec) {
        Report("UpLoadToKStore false.");
        cleanUp();
        return false;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (!Pass()) {
            cleanUp();
            return false;
        }
        // Regular files only: a pipe or socket in the folder would block or
        // fail the copy. The program goes on writing its current log file
        // meanwhile; the copy takes what was written when it was read.
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const fs::path destination = fs::path(copyFolder) / it->path().lexically_relative(logFolder);
        std::error_code copyError;
        fs::create_directories(destination.parent_path(), copyError);
        fs::copy_file(it->path(), destination, fs::copy_options::overwrite_existing, copyError);
    }
    if (ec) {
        Report("UpLoadToKStore false.");
        cleanUp();
        return false;
    }
    if (!Pass()) {
        cleanUp();
        return false;
    }
    if (!m_zip.CreateZipFromDir(zipPath, copyFolder)) {
        Report("UpLoadToKStore false.");
        cleanUp();
        return false;
    }
    const bool uploaded = Pass() && m_client.UpLoadToKStore(zipName, zipPath);
    cleanUp();
    return uploaded;
}

}  // namespace cloudlog
