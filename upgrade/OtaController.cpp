/*
 * Asks the update gateway through libcurl whether a package is offered, downloads packages, and
 * reports steps, progress and outcome to a replaceable call-back. GetUpdateVersion stores the
 * parsed answer, which DownLoadNewVersion reads later, so the check has to come first;
 * SingleUpdate gets its address and MD5 from the caller. Both download through Transfer, and the
 * MD5 comparison afterwards, not the result of the transfer, decides success. A mutex guards the
 * configuration and the stored answer, while the cancel flag is shared by the whole process.
 * OtaServer forwards to the OtaController it owns.
 */
#include "upgrade/OtaController.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <functional>
#include <memory>
#include <utility>

#include "platform/net/Socket.h"

namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Process-wide: one download at a time, and a cancel must reach it even when
// the client that started it has been replaced.
std::atomic<bool> g_cancel{false};

bool InitCurl()
{
    // The static makes the global setup run once, even with several threads arriving together. Its
    // result is remembered, so a failure is not tried again.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

size_t CollectAnswer(char* data, size_t size, size_t count, void* user)
{
    auto* answer = static_cast<std::string*>(user);
    // Checked before appending, so the text never grows past the limit. libcurl hands over decoded
    // bytes, so the limit holds for the unpacked answer and not just for what came over the wire.
    const size_t n = size * count;
    if (answer->size() + n > OtaController::kMaxAnswerBytes)
        return 0;  // ends the transfer with a write error
    answer->append(data, n);
    return n;
}

// What Transfer shares with its two libcurl call-backs. Each attempt makes a new one, so the byte
// count and the clock behind the speed limit start afresh.
struct Download {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    FILE* file = nullptr;
    int64_t offset = 0;     // bytes already in the file when the transfer began
    int64_t written = 0;    // bytes this transfer wrote
    int64_t cap = 0;        // the announced size, 0 when unknown
    bool overCap = false;
    OtaController* owner = nullptr;
    std::function<void(double, double)> progress;
};

size_t WritePackage(char* data, size_t size, size_t count, void* user)
{
    auto* d = static_cast<Download*>(user);
    const size_t n = size * count;
    // A package larger than announced is not the announced package.
    if (d->cap > 0 && d->offset + d->written + static_cast<int64_t>(n) > d->cap) {
        // The mark lets Transfer name this cause, since libcurl reports only a write error. With
        // cap 1000, offset 600 and 300 written, a block of 100 still fits and one of 101 stops the
        // transfer.
        d->overCap = true;
        return 0;
    }
    // A short write, as on a full disk, returns fewer bytes than libcurl passed in, which ends the
    // transfer with an error.
    const size_t done = std::fwrite(data, 1, n, d->file);
    d->written += static_cast<int64_t>(done);
    // libcurl's own limit lets a burst of up to 100 reads through every
    // second; holding the write back until the bytes are due keeps the
    // average at the cap, and TCP slows the sender down meanwhile.
    const auto due = d->start + std::chrono::microseconds(d->written * 1000000 / OtaController::kMaxBytesPerSecond);
    // Sleeps in slices of at most 50 ms so that a cancel is noticed soon. Only bytes of this
    // transfer count towards the due time; bytes from an earlier run cause no wait.
    while (std::chrono::steady_clock::now() < due && !g_cancel.load())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            due - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
    return done;
}

// libcurl calls this while no data arrives too, so a cancel also ends a waiting transfer. Its
// figures cover this transfer alone, so the bytes already on disk are added to both: 400 on disk
// and 300 of 600 received are reported as 700 of 1000.
int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    if (g_cancel.load())
        return 1;  // aborts the transfer
    auto* d = static_cast<Download*>(user);
    // Going on without a size would report a resumed file as complete, and divide zero by zero for
    // a new one.
    if (total == 0)
        return 0;  // the size is not known yet
    d->progress(static_cast<double>(d->offset + total), static_cast<double>(d->offset + now));
    return 0;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Frees text that curl_url_get allocated, on each way out of ChannelOf; a null pointer is fine for
// curl_free.
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

bool IsLoopbackHost(const std::string& host)
{
    if (host == "localhost")  // libcurl never asks a resolver for this name
        return true;
    return ksnet::IsLoopbackAddressText(host);
}

// The package that runs as this user comes only over a channel whose other
// end is known: https with the certificate checked, or plain http that never
// leaves this machine (a gateway run locally).
UpdateChannel ChannelOf(const std::string& url)
{
    // libcurl's own parser decides what the host is, so user information before an "@" is not
    // mistaken for it. With flags 0 an address without a scheme fails to parse and is refused.
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    CurlText scheme, host;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK)
        return UpdateChannel::Refused;
    const std::string s = scheme.text;
    if (s == "https")
        return UpdateChannel::Https;
    if (s == "http" && IsLoopbackHost(host.text))
        return UpdateChannel::LoopbackHttp;
    return UpdateChannel::Refused;
}

// Gives 0 for a missing file, for anything but a regular file and on errors, which Transfer takes
// as a download from the start.
int64_t FileSize(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return 0;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

}  // namespace

OtaController::OtaController() { InitCurl(); }
OtaController::~OtaController() = default;

void OtaController::SetConfig(OtaBaseInfo config, CurrentAppInfo identity)
{
    // Both values change under one lock, so a check running at the same time never mixes an old
    // address with a new identity.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config = std::move(config);
    m_identity = std::move(identity);
}

void OtaController::SetCallbackProgress(OtaServerCallback* callback) { m_callback = callback; }

UpdateVersionInfo OtaController::LastResult()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
}

void OtaController::Report(LogType type, const std::string& text)
{
    // The pointer is loaded once, so the one tested is the one called even if another thread
    // replaces it. The object isn't owned here and must outlive any call still under way.
    if (OtaServerCallback* callback = m_callback.load())
        callback->CallbackLog(type, text);
}

void OtaController::Progress(bool finish, bool success, int progress, double total, double now)
{
    if (OtaServerCallback* callback = m_callback.load())
        callback->CallbackProgress(finish, success, progress, total, now);
}

UpdateChannel OtaController::GatewayChannel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ChannelOf(m_config.baseUrl);
}

UpdateChannel OtaController::PackageChannel(const std::string& url)
{
    // An https package is fine with either kind of gateway. A loopback http package passes only
    // when the configured gateway is loopback http as well.
    const UpdateChannel channel = ChannelOf(url);
    // Plain http for the package only from a gateway that is itself local.
    if (channel == UpdateChannel::LoopbackHttp && GatewayChannel() != UpdateChannel::LoopbackHttp)
        return UpdateChannel::Refused;
    return channel;
}

UpdateVersionInfo OtaController::GetUpdateVersion()
{
    OtaBaseInfo config;
    CurrentAppInfo identity;
    {
        // Works on copies, so the lock is not held during the request, which may take up to 20
        // seconds.
        std::lock_guard<std::mutex> lock(m_mutex);
        config = m_config;
        identity = m_identity;
    }
    const std::string body = m_base.PackBody(identity);
    const int64_t timestamp = m_base.GetTimestamp();
    const std::string sign = m_base.ProduceSign(config.signSecret, timestamp, body);
    Report(kLogData, "check data:" + body);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before the request, so after a failed check DownLoadNewVersion doesn't act on an
        // older offer. The other fields keep their earlier values.
        m_result.hasUpdate = false;
    }
    auto failed = [&](int code) {
        // Reported before the lock is taken: the mutex is not recursive, and a call-back that
        // asked for LastResult would otherwise block itself.
        Report(kLogStep, "response return is fail, code :" + std::to_string(code));
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    };
    const UpdateChannel channel = ChannelOf(config.baseUrl);
    if (channel == UpdateChannel::Refused) {
        Report(kLogStep, std::string("update gateway address refused: ") + kChannelRule);
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    }
    if (!InitCurl())
        return failed(CURLE_FAILED_INIT);
    CurlHandle curl(curl_easy_init());
    if (!curl)
        return failed(CURLE_FAILED_INIT);
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const std::string& h : m_base.GetHeadList(config.headerAppKey, timestamp, sign, static_cast<int>(body.size()))) {
        // libcurl writes this one itself (below) so that it can decode the answer.
        if (h.rfind("Accept-Encoding:", 0) == 0)
            continue;
        // On failure curl_slist_append returns null and leaves the old list alone, so the smart
        // pointer still frees it.
        curl_slist* grown = curl_slist_append(headers.get(), h.c_str());
        if (!grown)
            return failed(CURLE_OUT_OF_MEMORY);
        // The grown list contains the old entries, so ownership is given up first; a reset alone
        // would free entries still in use.
        headers.release();
        headers.reset(grown);
    }
    std::string answer;
    const char* protocols = channel == UpdateChannel::Https ? "https" : "http";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, config.baseUrl.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer to the body, and the header list isn't copied either, so both
    // must live until the transfer has ended.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 6L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectAnswer);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    const CURLcode rc = curl_easy_perform(c);
    // An HTTP error status isn't a failure here, since FAILONERROR is not set. Such a page goes to
    // the parser, which finds no update unless the page is JSON with status 1.
    if (rc != CURLE_OK)
        return failed(rc);
    Report(kLogData, "check data response:" + answer);
    const UpdateVersionInfo result = m_base.ParseUpdateVersionInfo(answer);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = result;
    return m_result;
}

bool OtaController::DownLoadNewVersion(const char* path)
{
    // One copy serves the whole download, so a check finishing meanwhile can't pair this package
    // with another MD5.
    const UpdateVersionInfo result = LastResult();
    if (!result.hasUpdate) {
        Report(kLogStep, "can not to download,because of hasupdate is fail. ");
        return false;
    }
    const std::string file = path ? path : "";
    Report(kLogStep, "DownLoadNewVersion");
    Report(kLogData, file);
    // The result is ignored on purpose: a file that is already whole makes the resumed request
    // fail, yet it passes the MD5 check below.
    Transfer(result.downloadUrl, file, result.fileSize);
    if (m_base.CheckDownLoadFile(result.fileMd5, file.c_str())) {
        Progress(true, true, 100, 0, 0);
    } else {
        Progress(true, false, 100, 0, 0);
        Report(kLogCheckFailed, "download file fail, because of md5");
    }
    Report(kLogData, "download md5:" + result.fileMd5);
    // True says that a download was tried; whether the package is good is told through Progress.
    return true;
}

void OtaController::DownLoadCancel()
{
    Report(kLogStep, "DownLoadCancel");
    // Reaches only a transfer under way, because Transfer clears the flag when it begins. The
    // bytes received so far stay in the file for a later resume.
    g_cancel = true;
}

bool OtaController::SingleUpdate(const char* url, std::string md5, const char* path)
{
    const std::string u = url ? url : "";
    const std::string file = path ? path : "";
    Report(kLogData, u);
    Report(kLogData, file);
    // No size was announced, so 0 switches the size limit off. Unlike DownLoadNewVersion, the
    // result returned here is that of the MD5 check.
    Transfer(u, file, 0);
    if (m_base.CheckDownLoadFile(md5, file.c_str())) {
        Progress(true, true, 100, 0, 0);
        return true;
    }
    Progress(true, false, 100, 0, 0);
    Report(kLogCheckFailed, "download file fail, because of md5");
    return false;
}

int OtaController::Transfer(const std::string& url, const std::string& path, int64_t announcedSize)
{
    Report(kLogStep, "start to download");
    Report(kLogData, url);
    Report(kLogData, path);
    g_cancel = false;
    const UpdateChannel channel = PackageChannel(url);
    if (channel == UpdateChannel::Refused) {
        // Refused before the file is opened: a partial package stays as it is.
        std::fprintf(stderr, "package address refused: %s\n", kChannelRule);
        Report(kLogStep, std::string("package address refused: ") + kChannelRule);
        return -1;
    }
    if (!InitCurl()) {
        std::printf("init libcurl failed.\n");
        return -1;
    }
    // A server that ignores the resume offset answers with the whole file,
    // which libcurl refuses; the download then starts over once from byte 0.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CurlHandle curl(curl_easy_init());
        if (!curl) {
            Report(kLogStep, "download end");
            return 0;
        }
        Download d;
        // With 500 bytes on disk the first attempt appends and asks for the rest from byte 500.
        // The second always takes offset 0, which opens the file with "wb" and so empties it.
        d.offset = attempt == 0 ? FileSize(path) : 0;
        d.cap = announcedSize;
        d.owner = this;
        d.progress = [this, &d](double total, double now) {
            // Cut to a whole number: 250 of 1000 gives 25, and 999 of 1000 gives 99.
            const int percent = static_cast<int>(now / total * 100);
            Progress(false, false, percent, total, now);
        };
        std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), d.offset != 0 ? "a+b" : "wb"));
        if (!file)
            return -1;
        d.file = file.get();
        CURL* c = curl.get();
        if (curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK)
            return -1;
        if (curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WritePackage) != CURLE_OK) {
            Report(kLogStep, "download failed..");
            return -1;
        }
        if (curl_easy_setopt(c, CURLOPT_WRITEDATA, &d) != CURLE_OK) {
            Report(kLogStep, "download failed.");
            return -1;
        }
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, channel == UpdateChannel::Https ? "https" : "http,https");
        // A redirect may lead anywhere: only to https.
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(kMaxBytesPerSecond));
        // libcurl's progress reports are off by default; without this line OnProgress would never
        // run, and neither percentages nor a cancel of an idle connection would work.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &d);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        // An error page (or a 416 for a file already whole) must not be
        // appended to the package.
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
        // A stalled server must not hold the one download slot for ever.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, m_stallSeconds.load());
        if (d.offset != 0)
            curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(d.offset));
        const CURLcode rc = curl_easy_perform(c);
        // Closing writes out the buffered bytes. It has to happen before the caller computes the
        // MD5 and before a second attempt opens the same path again.
        file.reset();
        // Only a resumed transfer is repeated. The second attempt has offset 0, so it can't come
        // back here, and a cancelled download isn't started over.
        if (rc == CURLE_RANGE_ERROR && d.offset != 0 && !g_cancel.load()) {
            Report(kLogStep, "the server ignored the resume offset; downloading from the start");
            continue;
        }
        // A cancel ends here as well, since OnProgress makes libcurl return an error. The partial
        // file is left in place.
        if (rc != CURLE_OK) {
            std::fprintf(stderr, "curl_easy_perform() failed: %s\n",
                         d.overCap ? "more bytes than announced" : curl_easy_strerror(rc));
            Report(kLogStep, "download failed");
            return -1;
        }
        Report(kLogStep, "download end");
        return 0;
    }
    return -1;
}

OtaServer::OtaServer() : m_controller(std::make_unique<OtaController>()) {}
OtaServer::~OtaServer() = default;
void OtaServer::SetConfig(OtaBaseInfo config, CurrentAppInfo identity)
{
    m_controller->SetConfig(std::move(config), std::move(identity));
}
UpdateVersionInfo OtaServer::GetUpdateVersion() { return m_controller->GetUpdateVersion(); }
bool OtaServer::DownLoadNewVersion(const char* path) { return m_controller->DownLoadNewVersion(path); }
// The flag behind this is process-wide, so it also stops a download that another OtaServer
// started.
void OtaServer::DownLoadCancel() { m_controller->DownLoadCancel(); }
void OtaServer::SetCallbackProgress(OtaServerCallback* callback) { m_controller->SetCallbackProgress(callback); }
bool OtaServer::SingleUpdate(const char* url, std::string md5, const char* path)
{
    return m_controller->SingleUpdate(url, std::move(md5), path);
}
