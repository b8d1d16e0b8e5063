// Client of the pin code web service: asks for a code for this receiver's
// address and command port, and for the screen behind a code.
//
// Every request is a POST of a compact JSON body, signed with HMAC-SHA256 over
// a canonical text of body, path and timestamp, keyed with the deployment's
// signing secret. One cpp-httplib client per request; the calling thread
// blocks for it (connect and read time-outs of 10 s each). Nothing is logged
// of a request, and never the secret or a signature.
//
// Deployment settings, read from the environment at each request:
//   KS_PINCODE_SERVICE_URL       production base URL (scheme://host[:port]);
//   KS_PINCODE_SERVICE_TEST_URL  test base URL, in force after SetupEnv(false);
//   KS_PINCODE_PRODUCT_KEY       sent as "x-product-key";
//   KS_PINCODE_SIGN_SECRET       the HMAC key (its ASCII characters).
// Without a base URL, key or secret no request is sent and the request counts
// as unanswered. An https:// base URL is checked against the system's
// certificate authorities (OpenSSL's default paths, SSL_CERT_FILE).
#pragma once

#include <string>

namespace pincode {

inline constexpr const char* kCodePath = "/api/v1/pin/code/get";
inline constexpr const char* kScreenInfoPath = "/api/v1/pin/screen/info/get";

struct ServiceSettings {
    std::string baseUrl;
    std::string productKey;
    std::string secret;
};

// Production (true, the start value) or test base URL for later requests.
void SelectProductionService(bool production);
// The settings in force now.
ServiceSettings CurrentServiceSettings();

// Form encoding of the canonical text: letters, digits and "-._~" stay, a space
// becomes "+", every other byte "%XX" with upper-case hexadecimal digits.
std::string FormEncode(const std::string& text);
// "body=" E(body) "&uri=" E(path) "&x-auth-timestamp=" timestamp.
std::string CanonicalText(const std::string& body, const std::string& path, const std::string& timestamp);
// HMAC-SHA256 of `text` keyed with `key`, as 64 lower-case hexadecimal digits.
std::string HmacSha256Hex(const std::string& key, const std::string& text);
// Seconds since 1970 as decimal text followed by "000".
std::string AuthTimestamp();

// answered is false when no response arrived (or no request could be sent);
// status is empty when the body was no JSON object with a text "status".
struct CodeReply {
    bool answered = false;
    std::string status;
    std::string code;
};

struct ScreenReply {
    bool answered = false;
    std::string status;
    std::string ip;
    std::string port;
    std::string roomId;
};

CodeReply RequestPinCode(const std::string& ip, const std::string& port, const std::string& mac,
                         const std::string& roomId);
ScreenReply RequestScreenInfo(const std::string& pinCode);

}  // namespace pincode
