// The conversation with the cloud log service of one upload worker: the upload
// policy, the upload of the zip to the address the policy names (PUT or
// multipart POST, as it says), the notification of the finished upload and the
// report that yields the feedback code. Request bodies are JSON objects in
// jsoncpp's indented form with the common headers below.
//
// Threads: the upload worker thread only. Progress texts go to the reporter
// the worker gives (which forwards them to KStoreCallback::CallbackLog).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class HttpClient;

namespace cloudlog {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct UploadPolicy {
    std::string status;
    std::string msg;
    std::string httpMethod;  // "PUT" selects the PUT upload, anything else the form POST
    std::string uploadUrl;
    bool needCallServer = false;
    Fields formFields;
    Fields headerFields;
    Fields keyInfoFields;
};

struct ReportResult {
    std::string msg;
    std::string status;  // "-1" when the report request itself failed
    std::string data;    // the feedback code when status is "0"
};

// Reads a policy answer; fields that are missing or of another kind stay
// empty, an answer that is not JSON leaves all of them empty.
UploadPolicy ParseUploadPolicy(const std::string& answer);
// The policy answer as it may be logged: the values of the form and header
// fields (the storage's signature, credentials and tokens) are masked.
std::string PolicyTextForLog(const std::string& answer);

class CloudLogClient {
public:
    using Reporter = std::function<void(const std::string&)>;

    CloudLogClient(HttpClient* http, Reporter reporter);

    bool GetSimpleFileUploadPolicy(const std::string& url);
    bool UpLoadToKStore(const std::string& zipFileName, const std::string& zipFilePath);
    bool NotifyKstoreUploadResult(const std::string& url);
    ReportResult NotifyReport(const std::string& url, const std::string& productCode);

    const UploadPolicy& Policy() const { return m_policy; }

private:
    void Report(const std::string& text) const;
    std::vector<std::string> CommonHeaders() const;

    HttpClient* m_http;
    Reporter m_reporter;
    UploadPolicy m_policy;
    std::string m_uploadAnswer;
    std::string m_fileKey;
};

}  // namespace cloudlog
