// Helpers of the pin code tests: addresses, a reference signer written from
// the service's signing rules, an environment guard for the service settings
// and a fake pin code service on 127.0.0.1 that checks every signature.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace httplib {
class Server;
}

namespace pintest {

// Network byte order, as GeneratePinCode takes it.
uint32_t Addr(const char* dotted);
std::string Dotted(uint32_t networkOrder);

// Signing rules of the pin code service, independent of the library's code.
std::string ReferenceSignature(const std::string& secret, const std::string& body, const std::string& path,
                               const std::string& timestamp);

inline constexpr const char* kProductKey = "0123456789abcdef";
inline constexpr const char* kSecret = "00112233445566778899aabbccddeeff";

// Sets the service settings for one test and restores the old values.
class ServiceEnv {
public:
    explicit ServiceEnv(const std::string& baseUrl, const std::string& testUrl = std::string());
    ~ServiceEnv();
    ServiceEnv(const ServiceEnv&) = delete;
    ServiceEnv& operator=(const ServiceEnv&) = delete;

private:
    std::vector<std::unique_ptr<kstest::ScopedEnv>> env_;
};

struct RecordedRequest {
    std::string path;
    std::string body;
    std::string productKey;
    std::string timestamp;
    bool signatureValid = false;
};

// Answers every POST to both service paths with the configured status and
// body after checking its headers; records each request.
class FakePinService {
public:
    FakePinService();
    ~FakePinService();
    FakePinService(const FakePinService&) = delete;
    FakePinService& operator=(const FakePinService&) = delete;

    void Reply(int httpStatus, const std::string& body);
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<RecordedRequest> Requests() const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    int status_ = 200;
    std::string body_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace pintest
