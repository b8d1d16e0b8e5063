// Helpers of the log upload tests: a cloud log service on 127.0.0.1 that
// answers the policy, storage, notification and report requests and records
// them; a call-back that records what a run reports; zip reading; log folders.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/json.h>

#include "cloudlog/KStoreController.h"

namespace httplib {
class Server;
}

namespace cloudtest {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Recorded {
    std::string method;
    std::string path;
    std::string body;
    std::multimap<std::string, std::string> headers;  // names in lower case
    Pairs parts;                                      // multipart: name, content, in order
    std::string Header(const std::string& lowerName) const;
    bool HasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
};

struct PolicySpec {
    std::string status = "0";
    std::string method = "PUT";
    bool needCallServer = true;
    bool withData = true;
    std::string uploadUrl;  // empty: the fake's own storage address
    Pairs formFields;
    Pairs headerFields;
    Pairs keyInfoFields;
};

class FakeLogService {
public:
    static constexpr const char* kPolicyPath = "/api/v1/fileStore/getSimpleFileUploadPolicy";
    static constexpr const char* kNotifyPath = "/api/v1/fileStore/notifyKstoreUploadResult";
    static constexpr const char* kReportPath = "/api/v1/log/report";
    static constexpr const char* kStoragePath = "/storage/log-upload";

    FakeLogService();
    ~FakeLogService();
    FakeLogService(const FakeLogService&) = delete;
    FakeLogService& operator=(const FakeLogService&) = delete;

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string StorageUrl() const { return BaseUrl() + kStoragePath; }

    // The policy answer: built from a spec, or any text.
    void SetPolicy(const PolicySpec& spec);
    void SetPolicyAnswer(int httpStatus, const std::string& body);
    // The storage's HTTP status for PUT and POST (default 201 for PUT, 200
    // for POST) and its answer body.
    void SetStorageAnswer(int putStatus, int postStatus, const std::string& body);
    void SetReportAnswer(const std::string& body);
    // While held, a request to `path` waits before it is answered.
    void Hold(const std::string& path);
    void Release();
    // True once a request to the held path waits.
    bool HoldReached() const;

    std::vector<Recorded> Requests() const;
    std::vector<Recorded> RequestsTo(const std::string& path) const;
    // The zip of the last storage request (PUT body or the "file" part).
    std::string UploadedZip() const;

private:
    void Record(Recorded request);
    void WaitIfHeld(const std::string& path);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int policyStatus_ = 200;
    std::string policyBody_;
    int putStatus_ = 201;
    int postStatus_ = 200;
    std::string storageBody_ = "{\"etag\":\"e-1\"}";
    std::string reportBody_ = "{\"status\":\"0\",\"msg\":\"ok\",\"data\":\"AB12CD34\"}";
    std::string heldPath_;
    bool holdReached_ = false;
    std::vector<Recorded> requests_;
};

// Records what a run reports; the waits are bounded (kstest::WaitUntil).
class RecordingCallback : public KStoreCallback {
public:
    void CallbackCode(bool success, std::string code) override;
    void CallbackLog(std::string text) override;

    bool WaitForCode(int count = 1) const;
    bool WaitForText(const std::string& text) const;
    int CodeCount() const;
    int CallCount() const;
    bool LastSuccess() const;
    std::string LastCode() const;
    std::vector<std::string> Texts() const;
    bool HasText(const std::string& text) const;
    bool AnyTextContains(const std::string& part) const;
    // True when the texts appear in this order (others may lie between).
    bool InOrder(const std::vector<std::string>& texts) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<std::pair<bool, std::string>> codes_;
    int calls_ = 0;
};

// Entries of a zip archive held in memory, in archive order; empty when it is
// not a readable zip.
Pairs ReadZip(const std::string& zipBytes);
// Writes files (relative path, content) below root, making folders.
void MakeFiles(const std::string& root, const Pairs& files);
bool Exists(const std::string& path);
Json::Value ParseJson(const std::string& text);

// The work folder of the upload below the test's roaming application data.
std::string WorkFolder();

}  // namespace cloudtest
