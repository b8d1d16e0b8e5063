// The update gateway client's records and interfaces, shared by the gateway
// client (OtaServer, OtaController, OtaBase) and the command handler
// (OtaControllers).
#pragma once

#include <cstdint>
#include <string>

// Gateway configuration: where the check is posted, the "appKey" header and
// the signing secret. Settings of the deployment; never logged.
struct OtaBaseInfo {
    std::string baseUrl;  // ends with "/"; the check is posted to exactly this address
    std::string headerAppKey;
    std::string signSecret;
};

// The device and product the check asks about.
struct CurrentAppInfo {
    std::string appKey;  // the application key of the deployment
    std::string policyId;
    std::string platform;
    std::string versionCode;
    std::string deviceMac;  // the persistent receiver uuid
    std::string tag;
};

struct UpdateVersionInfo {
    bool hasUpdate = false;
    bool isSilentDownload = false;
    bool isForceUpdate = false;
    int64_t fileSize = 0;
    std::string policyId;
    std::string downloadUrl;
    std::string name;
    std::string fileMd5;
    std::string versionCode;
    std::string updateDesc;
};

// What a CallbackLog text is: data (bodies, answers, addresses, paths,
// digests), a step or transfer failure, or a failed package check.
enum LogType : int { kLogData = 0, kLogStep = 1, kLogCheckFailed = 2 };

// Results and progress of the gateway client; called on the thread that runs
// the check or the download.
class OtaServerCallback {
public:
    virtual void CallbackProgress(bool finish, bool success, int progress, double dltotal, double dlnow) = 0;
    virtual void CallbackLog(LogType type, std::string text) = 0;

protected:
    ~OtaServerCallback() = default;
};

class OtaIController {
public:
    virtual ~OtaIController() = default;
    virtual void SetConfig(OtaBaseInfo config, CurrentAppInfo identity) = 0;
    virtual UpdateVersionInfo GetUpdateVersion() = 0;
    virtual bool DownLoadNewVersion(const char* path) = 0;
    virtual void DownLoadCancel() = 0;
    virtual void SetCallbackProgress(OtaServerCallback* callback) = 0;
    virtual bool SingleUpdate(const char* url, std::string md5, const char* path) = 0;
};
