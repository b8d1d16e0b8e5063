/*
 * Builds what the update check sends and reads what comes back, without any network access of its
 * own. The body is packed first and signed together with a timestamp, and the headers then carry
 * that same timestamp and signature, so none of the three may change after signing. The answer
 * becomes an UpdateVersionInfo, whose MD5 text is later compared with the downloaded file. No
 * state is kept between calls.
 */
#include "upgrade/OtaBase.h"

#include <json/json.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/MD5.h"

std::string OtaBase::PackBody(const CurrentAppInfo& identity)
{
    Json::Value value;
    value["appKey"] = identity.appKey;
    value["policyId"] = identity.policyId;
    value["platform"] = identity.platform;
    value["versionCode"] = identity.versionCode;
    value["deviceMac"] = identity.deviceMac;
    value["tag"] = identity.tag;
    Json::Value parameter;
    parameter["type"] = kParameterType;
    parameter["value"] = value;
    Json::Value body;
    body["method"] = kMethod;
    body["interfaceName"] = kInterfaceName;
    // Appending to a member that doesn't exist yet makes it an array, here with a single entry.
    body["superParams"].append(parameter);
    return body.toStyledString();
}

int64_t OtaBase::GetTimestamp()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string OtaBase::CanonicalText(const std::string& secret, int64_t timestamp, const std::string& body)
{
    // The indentation and line breaks of the styled JSON drop out here, as do quotes and blanks
    // inside values. The body {"a": 1} with timestamp 5 and secret S gives
    // "body{a:1}methodgetUpdateDatamoduleifp-ota-platformrpcTypedubbotimestamp5S".
    std::string reduced;
    reduced.reserve(body.size());
    for (char c : body)
        if (c != '"' && c != ' ' && c != '\n')
            reduced += c;
    return "body" + reduced + "method" + kMethod + "module" + kModule + "rpcType" + kRpcType + "timestamp" +
           std::to_string(timestamp) + secret;
}

std::string OtaBase::ProduceSign(const std::string& secret, int64_t timestamp, const std::string& body)
{
    std::string digest = MD5(CanonicalText(secret, timestamp, body)).toString();
    for (char& c : digest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

std::list<std::string> OtaBase::GetHeadList(const std::string& headerAppKey, int64_t timestamp,
                                            const std::string& sign, int bodyLength)
{
    // The first entry has no colon: the HTTP library leaves it out, as the
    // gateway's first clients did.
    return {
        "POST / HTTP / 1.1",
        "Content-Type: application/json",
        std::string("module: ") + kModule,
        std::string("method: ") + kMethod,
        std::string("rpcType: ") + kRpcType,
        "httpMethod: POST",
        "timestamp: " + std::to_string(timestamp),
        "appKey:" + headerAppKey,
        "sign:" + sign,
        "Cache-Control: no-cache",
        "Accept-Encoding: gzip, deflate, br",
        "Connection: keep-alive",
        "Content-Length: " + std::to_string(bodyLength),
    };
}

namespace {

// A value of another type gives an empty text: a versionCode sent as the number 12 is not
// converted. The type check also keeps asString from throwing on an object or array.
std::string TextOf(const Json::Value& v)
{
    return v.isString() ? v.asString() : std::string();
}

// Only a real JSON true counts; the text "true" and the number 1 are false.
bool BoolOf(const Json::Value& v)
{
    return v.isBool() && v.asBool();
}

}  // namespace

UpdateVersionInfo OtaBase::ParseUpdateVersionInfo(const std::string& answer)
{
    UpdateVersionInfo info;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(answer);
    // The object check has to come before the member lookups, which throw on an array or a plain
    // value.
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
        return info;
    // Accepted as the text "1" or the number 1. A missing status reads as null, leaves the text
    // empty and ends the parse with the defaults.
    const Json::Value& status = root["status"];
    std::string statusText;
    if (status.isString())
        statusText = status.asString();
    else if (status.isIntegral())
        statusText = std::to_string(status.asLargestInt());
    if (statusText != "1")
        return info;
    const Json::Value& data = root["data"];
    if (!data.isObject())
        return info;
    info.hasUpdate = BoolOf(data["hasUpdate"]);
    // Without an update the remaining fields keep their defaults, even if the answer fills them.
    if (!info.hasUpdate)
        return info;
    info.isForceUpdate = BoolOf(data["isForceUpdate"]);
    info.isSilentDownload = BoolOf(data["isSilentDownload"]);
    info.fileMd5 = TextOf(data["fileMd5"]);
    info.downloadUrl = TextOf(data["downloadUrl"]);
    const Json::Value& size = data["fileSize"];
    // A size that is missing or sent as text becomes 0, which the download takes as unknown.
    info.fileSize = size.isIntegral() ? size.asInt64() : 0;
    info.name = TextOf(data["name"]);
    info.policyId = TextOf(data["policyId"]);
    info.versionCode = TextOf(data["versionCode"]);
    info.updateDesc = TextOf(data["updateDesc"]);
    return info;
}

std::string OtaBase::FileMd5(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return std::string();
    MD5 md5;
    md5.update(in);
    return md5.toString();
}

bool OtaBase::CheckDownLoadFile(const std::string& md5, const char* path)
{
    // An empty expected MD5 has to be refused here: an unreadable file also gives an empty text,
    // and the two would compare equal.
    if (!path || md5.empty())
        return false;
    const std::string actual = FileMd5(path);
    if (actual.size() != md5.size())
        return false;
    for (size_t i = 0; i < actual.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(md5[i])) != actual[i])
            return false;
    return true;
}

void OtaBase::ReplaceString(std::string& text, const std::string& from, const std::string& to)
{
    // An empty search text is found at every position, so the loop would not end.
    if (from.empty())
        return;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text ends too: "a" to "aa" turns "aba" into "aabaa".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
