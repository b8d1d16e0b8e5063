/*
 * Builds, signs and sends the two requests of the pin code web service and reads its JSON replies.
 * RequestPinCode and RequestScreenInfo fill a body and hand it to PostSigned, which takes the
 * settings from the environment, signs body, path and time with HMAC-SHA256 and posts the result.
 * The g_production flag is the state shared between calls; it selects which base URL the next
 * request reads.
 */
#include "pincode/PinCodeService.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <exception>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "pincode/CJsonObject.h"
#include "platform/log/Logger.h"

namespace pincode {

namespace {

// Atomic because one thread may switch the service while another is starting a request.
std::atomic<bool> g_production{true};

// An unset variable and an empty one look the same to callers; PostSigned refuses to send in both
// cases.
std::string Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Sends one signed request; `reply` receives the parsed body whatever the HTTP
// status (the service answers errors with a JSON body too). False when no
// response arrived.
bool PostSigned(const char* path, const std::string& body, neb::CJsonObject& reply)
{
    const ServiceSettings settings = CurrentServiceSettings();
    if (settings.baseUrl.empty() || settings.productKey.empty() || settings.secret.empty()) {
        KSLOG(2) << "pin code service is not configured (base URL, product key or signing secret missing)";
        return false;
    }
    try {
        httplib::Client client(settings.baseUrl);
        if (!client.is_valid())
            return false;
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(10, 0);
        // Taken once, since the header and the signed text must carry the same value; a second
        // reading could fall into the next second.
        const std::string timestamp = AuthTimestamp();
        const httplib::Headers headers = {
            {"x-product-key", settings.productKey},
            {"x-auth-timestamp", timestamp},
            {"x-auth-sign", HmacSha256Hex(settings.secret, CanonicalText(body, path, timestamp))},
        };
        const httplib::Result result = client.Post(path, headers, body, "application/json");
        if (!result)
            return false;
        // The parse result is not passed on: a body that is not JSON leaves reply empty, and the
        // lookups in the callers then find nothing.
        reply.Parse(result->body);
        return true;
    } catch (const std::exception& e) {
        KSLOG(3) << "pin code request failed: " << e.what();
        return false;
    }
}

}  // namespace

void SelectProductionService(bool production) { g_production.store(production); }

ServiceSettings CurrentServiceSettings()
{
    ServiceSettings settings;
    settings.baseUrl = Setting(g_production.load() ? "KS_PINCODE_SERVICE_URL" : "KS_PINCODE_SERVICE_TEST_URL");
    settings.productKey = Setting("KS_PINCODE_PRODUCT_KEY");
    settings.secret = Setting("KS_PINCODE_SIGN_SECRET");
    return settings;
}

// Works byte by byte, so a UTF-8 character becomes several escapes; "/a b" turns into "%2Fa+b".
// The unsigned type keeps c >> 4 within the 16 hex digits for bytes above 127.
std::string FormEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// The signature covers this exact text, so the order of the parts and their encoding are part of
// the protocol. Body and path are encoded, which keeps an "&" or "=" inside them from looking like
// a separator.
std::string CanonicalText(const std::string& body, const std::string& path, const std::string& timestamp)
{
    return "body=" + FormEncode(body) + "&uri=" + FormEncode(path) + "&x-auth-timestamp=" + timestamp;
}

// Gives 64 lower-case digits for the 32-byte digest, or an empty string when HMAC fails.
std::string HmacSha256Hex(const std::string& key, const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
             text.size(), digest, &length) == nullptr)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

// Milliseconds in form but whole seconds in resolution: 1700000000 becomes "1700000000000".
std::string AuthTimestamp() { return std::to_string(static_cast<long long>(std::time(nullptr))) + "000"; }

CodeReply RequestPinCode(const std::string& ip, const std::string& port, const std::string& mac,
                         const std::string& roomId)
{
    CodeReply reply;
    neb::CJsonObject body;
    body.Add("ip", ip);
    body.Add("port", port);
    body.Add("mac", mac);
    body.Add("roomId", roomId);
    neb::CJsonObject answer;
    if (!PostSigned(kCodePath, body.ToString(), answer))
        return reply;
    reply.answered = true;
    // Get reads strings only, so a numeric status such as 0 leaves reply.status at its initial
    // value.
    answer.Get("status", reply.status);
    answer.Get("data", reply.code);
    return reply;
}

ScreenReply RequestScreenInfo(const std::string& pinCode)
{
    ScreenReply reply;
    neb::CJsonObject body;
    body.Add("pinCode", pinCode);
    neb::CJsonObject answer;
    if (!PostSigned(kScreenInfoPath, body.ToString(), answer))
        return reply;
    reply.answered = true;
    answer.Get("status", reply.status);
    neb::CJsonObject data;
    // Here "data" is an object, whereas RequestPinCode expects a string; members that are absent
    // leave their reply fields untouched.
    if (answer.Get("data", data)) {
        data.Get("ip", reply.ip);
        data.Get("port", reply.port);
        data.Get("roomId", reply.roomId);
    }
    return reply;
}

}  // namespace pincode
