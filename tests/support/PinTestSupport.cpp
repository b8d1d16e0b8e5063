/*
 * Stands in for the pin code service with an HTTP server on its own thread, and signs requests a
 * second time to check them. ServiceEnv puts URLs, product key and secret into the environment,
 * and BaseUrl() gives the address to pass it. For a POST, the handler compares the received
 * signature with ReferenceSignature, stores the verdict with the request and answers with what
 * Reply last set. One mutex guards the reply and the request list, which server and test threads
 * share.
 */
#include "tests/support/PinTestSupport.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "tests/support/TestSupport.h"

namespace pintest {

uint32_t Addr(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

std::string Dotted(uint32_t networkOrder)
{
    in_addr a{};
    a.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

namespace {

std::string Encode(const std::string& text)
{
    std::string out;
    // The byte is unsigned because isalnum is undefined for most negative values and %02X would
    // print a sign-extended int. "a b/c" becomes "a+b%2Fc".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::string ReferenceSignature(const std::string& secret, const std::string& body, const std::string& path,
                               const std::string& timestamp)
{
    // The HMAC covers exactly these bytes, so field order and escaping both change the result. The
    // timestamp goes in unescaped.
    const std::string text = "body=" + Encode(body) + "&uri=" + Encode(path) + "&x-auth-timestamp=" + timestamp;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

ServiceEnv::ServiceEnv(const std::string& baseUrl, const std::string& testUrl)
{
    const std::pair<const char*, std::string> values[] = {
        {"KS_PINCODE_SERVICE_URL", baseUrl},
        {"KS_PINCODE_SERVICE_TEST_URL", testUrl},
        {"KS_PINCODE_PRODUCT_KEY", kProductKey},
        {"KS_PINCODE_SIGN_SECRET", kSecret},
    };
    // An empty setting reaches ScopedEnv as nullptr, not as "", as happens with the test URL when
    // the caller leaves it out.
    for (const auto& [name, value] : values)
        env_.push_back(std::make_unique<kstest::ScopedEnv>(name, value.empty() ? nullptr : value.c_str()));
}

ServiceEnv::~ServiceEnv() = default;

FakePinService::FakePinService() : server_(std::make_unique<httplib::Server>())
{
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest r;
        r.path = req.path;
        r.body = req.body;
        r.productKey = req.get_header_value("x-product-key");
        r.timestamp = req.get_header_value("x-auth-timestamp");
        // A mismatch is only recorded and the reply stays the same, so a test has to look at
        // signatureValid itself. The Content-Type must match exactly, without a charset suffix.
        r.signatureValid =
            req.get_header_value("x-auth-sign") == ReferenceSignature(kSecret, req.body, req.path, r.timestamp) &&
            req.get_header_value("Content-Type") == "application/json";
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(r);
        res.status = status_;
        res.set_content(body_, "application/json");
    };
    server_->Post("/api/v1/pin/code/get", handler);
    server_->Post("/api/v1/pin/screen/info/get", handler);
    // Binding comes before the thread starts, so port_ is settled and BaseUrl() usable once the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakePinService::~FakePinService()
{
    // stop() before the accept loop runs would be lost and the join would hang.
    kstest::WaitUntil([this] { return server_->is_running(); });
    server_->stop();
    // The handler uses the mutex and the request list, so the thread must have ended before the
    // members are destroyed.
    thread_.join();
}

void FakePinService::Reply(int httpStatus, const std::string& body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = httpStatus;
    body_ = body;
}

std::vector<RecordedRequest> FakePinService::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

}  // namespace pintest
