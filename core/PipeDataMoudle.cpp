#include "core/PipeDataMoudle.h"

#include <json/json.h>

namespace {

// The default reader; false for anything that is not a JSON document.
bool Parse(const std::string& text, Json::Value* root)
{
    Json::Reader reader;
    return reader.parse(text, *root);
}

// jsoncpp's own conversions throw for a member of the wrong kind (an object
// where a text is expected); a malformed message from the pipe must not end
// the pipe thread, so such a member reads as missing.
std::string TextOf(const Json::Value& root, const char* key)
{
    if (!root.isObject())
        return std::string();
    const Json::Value& v = root[key];
    return v.isConvertibleTo(Json::stringValue) ? v.asString() : std::string();
}

bool BoolOf(const Json::Value& root, const char* key)
{
    if (!root.isObject())
        return false;
    const Json::Value& v = root[key];
    return v.isConvertibleTo(Json::booleanValue) ? v.asBool() : false;
}

int IntOf(const Json::Value& root, const char* key)
{
    if (!root.isObject())
        return 0;
    const Json::Value& v = root[key];
    return v.isConvertibleTo(Json::intValue) ? v.asInt() : 0;
}

double RealOf(const Json::Value& root, const char* key)
{
    if (!root.isObject())
        return 0.0;
    const Json::Value& v = root[key];
    return v.isConvertibleTo(Json::realValue) ? v.asDouble() : 0.0;
}

}  // namespace

std::string PipeDataMoudle::PackageData(DataKey key, std::string values)
{
    Json::Value root(Json::objectValue);
    root["Data_Key"] = static_cast<int>(key);
    root["Data_values"] = values;
    return root.toStyledString();
}

DataKey PipeDataMoudle::UnPackageData(std::string message, std::string& values)
{
    Json::Value root;
    if (!Parse(message, &root))
        return kDataKeyInvalid;
    values = TextOf(root, "Data_values");
    return static_cast<DataKey>(IntOf(root, "Data_Key"));
}

std::string PipeDataMoudle::PackageStartConfigResponse(StartConfig config)
{
    Json::Value root(Json::objectValue);
    root["type"] = config.type;
    root["deviceMac"] = config.deviceMac;
    root["policyId"] = config.policyId;
    root["versionCode"] = config.versionCode;
    return root.toStyledString();
}

StartConfig PipeDataMoudle::UnPackageStartConfigResponse(std::string text)
{
    StartConfig config;
    Json::Value root;
    if (!Parse(text, &root))
        return config;
    config.type = TextOf(root, "type");
    config.deviceMac = TextOf(root, "deviceMac");
    config.policyId = TextOf(root, "policyId");
    config.versionCode = TextOf(root, "versionCode");
    return config;
}

std::string PipeDataMoudle::PackagePXMOtaCheckResponse(PXMOtaCheckDataResponse response)
{
    Json::Value root(Json::objectValue);
    root["hasUpdate"] = response.hasUpdate;
    root["policyId"] = response.policyId;
    root["name"] = response.name;
    root["versionCode"] = response.versionCode;
    root["updateDesc"] = response.updateDesc;
    root["existFile"] = response.existFile;
    return root.toStyledString();
}

PXMOtaCheckDataResponse PipeDataMoudle::UnPackagePXMOtaCheckResponse(std::string text)
{
    PXMOtaCheckDataResponse response;
    Json::Value root;
    if (!Parse(text, &root))
        return response;
    response.hasUpdate = BoolOf(root, "hasUpdate");
    response.policyId = TextOf(root, "policyId");
    response.name = TextOf(root, "name");
    response.versionCode = TextOf(root, "versionCode");
    response.updateDesc = TextOf(root, "updateDesc");
    response.existFile = BoolOf(root, "existFile");
    return response;
}

std::string PipeDataMoudle::PackagePXMOtaDownLoadDataResponse(PXMOtaDownLoadDataResponse response)
{
    Json::Value root(Json::objectValue);
    root["finsh"] = response.finsh;
    root["sucess"] = response.sucess;
    root["progress"] = response.progress;
    root["dltotal"] = response.dltotal;
    root["dlnow"] = response.dlnow;
    return root.toStyledString();
}

PXMOtaDownLoadDataResponse PipeDataMoudle::UnPackagePXMOtaDownLoadDataResponse(std::string text)
{
    PXMOtaDownLoadDataResponse response;
    Json::Value root;
    if (!Parse(text, &root))
        return response;
    response.finsh = BoolOf(root, "finsh");
    response.sucess = BoolOf(root, "sucess");
    response.progress = IntOf(root, "progress");
    response.dltotal = RealOf(root, "dltotal");
    response.dlnow = RealOf(root, "dlnow");
    return response;
}
