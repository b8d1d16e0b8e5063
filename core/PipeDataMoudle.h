// Messages of the update pipe between the main program and the upgrade service.
//
// Every message is a JSON object {"Data_Key": <DataKey>, "Data_values": "<text>"}
// written with jsoncpp's styled writer; a payload record travels as the text of
// a JSON document inside "Data_values". The upgrade service builds in this very
// file, so both ends always agree on the format.
#pragma once

#include <string>

#include "corelet_export.h"

// Pipe roles; the update pipe is the only one.
enum PipeType : int { kPipeTypeUpdate = 0 };

enum class DataKey : int {
    StartConfig = 0,       // main program to service: StartConfig
    CheckRequest = 1,      // main program to service: empty
    CheckResponse = 2,     // service to main program: PXMOtaCheckDataResponse
    DownloadRequest = 3,   // main program to service: empty
    DownloadProgress = 4,  // service to main program: PXMOtaDownLoadDataResponse
    DownloadCancel = 5,    // main program to service: empty
    DownloadAuto = 6,      // main program to service: empty
    ConfigReply = 7,       // service to main program: "<type>,<deviceMac>"
    Install = 8,           // main program to service: empty
};

// What UnPackageData returns for a text that is not JSON.
constexpr DataKey kDataKeyInvalid = static_cast<DataKey>(-1);

struct StartConfig {
    std::string type;         // the update application key
    std::string deviceMac;    // the persistent receiver uuid
    std::string policyId;
    std::string versionCode;  // the main program's product version, "a.b.c.d"
};

struct PXMOtaCheckDataResponse {
    bool hasUpdate = false;
    std::string policyId;
    std::string name;
    std::string versionCode;
    std::string updateDesc;
    bool existFile = false;
};

struct PXMOtaDownLoadDataResponse {
    bool finsh = false;
    bool sucess = false;
    int progress = 0;  // percent
    double dltotal = 0.0;
    double dlnow = 0.0;
};

class CORELET_EXPORT PipeDataMoudle {
public:
    std::string PackageData(DataKey key, std::string values);
    // The key of the message; "Data_values" goes to `values`. A text that is not
    // JSON gives kDataKeyInvalid and leaves `values` as it was.
    DataKey UnPackageData(std::string message, std::string& values);

    std::string PackageStartConfigResponse(StartConfig config);
    StartConfig UnPackageStartConfigResponse(std::string text);

    std::string PackagePXMOtaCheckResponse(PXMOtaCheckDataResponse response);
    PXMOtaCheckDataResponse UnPackagePXMOtaCheckResponse(std::string text);

    std::string PackagePXMOtaDownLoadDataResponse(PXMOtaDownLoadDataResponse response);
    PXMOtaDownLoadDataResponse UnPackagePXMOtaDownLoadDataResponse(std::string text);
};
