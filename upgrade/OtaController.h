// The update gateway client: the signed check request and the package
// download over libcurl, and the package check.
//
// The check is one POST to the configured base URL (connect time-out 6 s,
// whole request 20 s); a compressed answer is decoded by libcurl. The
// download resumes a partial package file from its size, is capped at
// 1 MiB/s and at the announced size, follows at most 5 redirects, and ends
// with a failure when less than 1 KiB/s arrives for the stall time-out. Both
// speak only https (and verify the certificate and host); plain http is
// allowed only to this machine's loopback (127.0.0.0/8, ::1, "localhost"):
// for a gateway there, and for a package there when the gateway is too. Any
// other address is refused before a byte is sent, and redirects go to https
// only. The MD5 check of the package stays on top.
//
// Threads: SetConfig, GetUpdateVersion and SetCallbackProgress run on the
// command handler's threads, a download on a download thread of its own;
// m_mutex guards the configuration, the identity and the stored result.
// DownLoadCancel may run on any thread: the cancel flag is process-wide and
// atomic, so it also reaches a download that a replaced client started.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "upgrade/OtaBase.h"
#include "upgrade/OtaTypes.h"

// How a request may go: https, plain http on this machine, or not at all.
enum class UpdateChannel { Refused, Https, LoopbackHttp };

// The refusal's text, in the log beside "update gateway address refused" and
// "package address refused".
constexpr const char* kChannelRule = "only https, or plain http to this machine's loopback for a local gateway";

class OtaController : public OtaIController {
public:
    static constexpr long kMaxBytesPerSecond = 1048576;
    // Slower than this for the stall time-out (30 s unless set) counts as stalled.
    static constexpr long kStallBytesPerSecond = 1024;
    static constexpr long kDefaultStallSeconds = 30;
    // A check answer larger than this is not a gateway's.
    static constexpr size_t kMaxAnswerBytes = 1 << 20;

    OtaController();
    ~OtaController() override;

    void SetConfig(OtaBaseInfo config, CurrentAppInfo identity) override;
    UpdateVersionInfo GetUpdateVersion() override;
    bool DownLoadNewVersion(const char* path) override;
    void DownLoadCancel() override;
    void SetCallbackProgress(OtaServerCallback* callback) override;
    bool SingleUpdate(const char* url, std::string md5, const char* path) override;

    // Seconds without a received byte after which a download fails.
    void SetStallTimeout(long seconds) { m_stallSeconds = seconds; }
    // The stored check result (a copy).
    UpdateVersionInfo LastResult();

    // 0 on success, -1 on failure; `announcedSize` > 0 caps the file.
    int Transfer(const std::string& url, const std::string& path, int64_t announcedSize);

private:
    void Report(LogType type, const std::string& text);
    void Progress(bool finish, bool success, int progress, double total, double now);
    UpdateChannel GatewayChannel();
    UpdateChannel PackageChannel(const std::string& url);

    OtaBase m_base;
    std::mutex m_mutex;
    OtaBaseInfo m_config;        // under m_mutex
    CurrentAppInfo m_identity;   // under m_mutex
    UpdateVersionInfo m_result;  // under m_mutex
    std::atomic<OtaServerCallback*> m_callback{nullptr};
    std::atomic<long> m_stallSeconds{kDefaultStallSeconds};
};

// The facade the command handler holds; every member forwards.
class OtaServer {
public:
    OtaServer();
    ~OtaServer();
    OtaServer(const OtaServer&) = delete;
    OtaServer& operator=(const OtaServer&) = delete;
    void SetConfig(OtaBaseInfo config, CurrentAppInfo identity);
    UpdateVersionInfo GetUpdateVersion();
    bool DownLoadNewVersion(const char* path);
    void DownLoadCancel();
    void SetCallbackProgress(OtaServerCallback* callback);
    bool SingleUpdate(const char* url, std::string md5, const char* path);
    OtaController& controller() { return *m_controller; }

private:
    std::unique_ptr<OtaController> m_controller;
};
