// The HTTP client of the cloud log upload, over libcurl. One instance per
// process (GetInstance); it keeps no state between calls, so several upload
// workers may use it at once.
//
// Every request verifies the server's certificate against the system's
// certificate authorities and its host name, speaks http or https only (also
// after a redirect: an upload address comes from the service's answer), and
// keeps at most kMaxAnswerBytes of an answer. A request made on an upload
// worker thread passes the worker's pause point while it runs, so a paused
// run waits inside the transfer and a stopped run aborts it.
//
// Threads: any.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cloudbin_export.h"

class CLOUDBIN_EXPORT HttpClient {
public:
    // Answers of the cloud log service and the storage are a few hundred
    // bytes; a longer one fails the request rather than fill the memory.
    static constexpr size_t kMaxAnswerBytes = 4 * 1024 * 1024;

    static HttpClient* GetInstance();
    static HttpClient* sInstance;

    // Initialises libcurl for the process (all features); the destructor
    // releases it.
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) { return *this; }

    // One POST of body with the given header lines ("Name:value"; "Name:"
    // only suppresses that header). The answer body is appended to answer.
    // Connect time-out 6 s, whole request 20 s. True when the transfer
    // completed, whatever the HTTP status.
    bool CurlPost(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                  std::string& answer);
    // Multipart form POST: one part per form name with the value at the same
    // index, then the part "file" with the whole file (no file name). The
    // header lines and name are not used. Redirects are followed. True when
    // the transfer completed with HTTP status 200.
    bool Upload(const std::string& url, const std::vector<std::string>& headers,
                const std::vector<std::string>& formNames, const std::vector<std::string>& formValues,
                const std::string& name, const std::string& filePath, std::string& answer);
    // PUT of the whole file as the body with the given header lines; no
    // redirects. The form lists and name are not used. True when the transfer
    // completed with HTTP status 201.
    bool UploadPut(const std::string& url, const std::vector<std::string>& headers,
                   const std::vector<std::string>& formNames, const std::vector<std::string>& formValues,
                   const std::string& name, const std::string& filePath, std::string& answer);
    // Nothing to cancel: a worker's transfers stop through its pause point.
    void Cancel() {}
};
