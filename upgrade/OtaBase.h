// The update gateway's request and answer format: the signed JSON body and
// its headers, the answer's fields, and the package check.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "upgrade/OtaTypes.h"

class OtaBase {
public:
    static constexpr const char* kMethod = "getUpdateData";
    static constexpr const char* kInterfaceName = "com.zaz.ota.update.service.api.UpdateDataApiService";
    static constexpr const char* kParameterType = "com.zaz.ota.update.service.dto.update.UpdateGetDto";
    // The module the gateway routes by, in the "module" header and the signature.
    static constexpr const char* kModule = "ifp-ota-platform";
    static constexpr const char* kRpcType = "dubbo";

    // The check body in the JSON library's indented form.
    std::string PackBody(const CurrentAppInfo& identity);
    // Whole seconds since 1970 times 1000 plus the clock's milliseconds.
    int64_t GetTimestamp();
    // Upper-case MD5 of the canonical text (CanonicalText).
    std::string ProduceSign(const std::string& secret, int64_t timestamp, const std::string& body);
    // "body" + the body without '"', ' ' and '\n' + the fixed method, module
    // and RPC fields + "timestamp" + timestamp + secret.
    std::string CanonicalText(const std::string& secret, int64_t timestamp, const std::string& body);
    std::list<std::string> GetHeadList(const std::string& headerAppKey, int64_t timestamp, const std::string& sign,
                                       int bodyLength);
    UpdateVersionInfo ParseUpdateVersionInfo(const std::string& answer);
    // True when the file's MD5 equals `md5`, compared without regard to case
    // (gateways write the digits in either case). A file that cannot be read fails.
    bool CheckDownLoadFile(const std::string& md5, const char* path);
    // Lower-case MD5 of the file, "" when it cannot be read.
    static std::string FileMd5(const std::string& path);
    void ReplaceString(std::string& text, const std::string& from, const std::string& to);
};
