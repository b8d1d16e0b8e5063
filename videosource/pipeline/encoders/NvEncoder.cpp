/*
 * Finds out whether the driver's encode interface is usable and turns the answer into a builder
 * priority. The probe loads the library, compares the driver's version, has the driver fill a
 * function table and checks one entry of it. Each failing step returns a zero version, which is
 * what GetPriority tests; the table itself is dropped once it has been checked.
 */
#include "videosource/pipeline/encoders/NvEncoder.h"

#include <cstring>
#include <vector>

#include "videosource/capture/Log.h"
#include "videosource/pipeline/encoders/RuntimeLibrary.h"

namespace videosource {

namespace {

constexpr const char* kNvEncodeLibrary = "libnvidia-encode.so.1";
constexpr int kNvPriority = 69;
// API 11.1, as (major << 4) | minor; drivers must offer more than 11.0.
constexpr uint32_t kOldestDriverVersion = 176;
constexpr uint32_t kApiVersion = 11 | (1u << 24);
// The function list's version stamp: API version, struct version 2, marker.
constexpr uint32_t kFunctionListVersion = kApiVersion | (2u << 16) | (0x7u << 28);
// The function list: version, reserved, then the entry points (the session
// opener first) and reserved space; generously sized for any driver.
constexpr size_t kFunctionListWords = 512;

using CreateInstance = int (*)(void* functionList);
using GetMaxSupportedVersion = int (*)(uint32_t* version);

// On each early return the local RuntimeLibrary goes out of scope and unloads the library; only
// the successful path reaches Keep.
NvEncodeApi LoadNvEncodeApi()
{
    NvEncodeApi api;
    auto library = std::make_unique<RuntimeLibrary>(kNvEncodeLibrary);
    if (!library->loaded()) {
        VS_LOGE("LoadNvEncodeApi", "Error({}) when load library {}", library->error(), kNvEncodeLibrary);
        return api;
    }
    auto create = reinterpret_cast<CreateInstance>(library->Symbol("NvEncodeAPICreateInstance"));
    auto maxVersion = reinterpret_cast<GetMaxSupportedVersion>(library->Symbol("NvEncodeAPIGetMaxSupportedVersion"));
    if (!create || !maxVersion) {
        VS_LOGE("LoadNvEncodeApi", "Error({}) when GetProcAddress", library->error());
        return api;
    }
    uint32_t driverVersion = 0;
    int status = maxVersion(&driverVersion);
    if (status != 0) {
        VS_LOGE("LoadNvEncodeApi", "Error({}) when NvEncodeAPIGetMaxSupportedVersion", status);
        return api;
    }
    // The constant is itself refused: 11.0 packs to (11 << 4) | 0 = 176, and 11.1, the first
    // accepted version, to 177.
    if (driverVersion <= kOldestDriverVersion) {
        VS_LOGE("LoadNvEncodeApi",
                "Current Driver Version({}) does not support this NvEncodeAPI version({}), please upgrade driver",
                driverVersion, kOldestDriverVersion + 1);
        return api;
    }
    std::vector<uintptr_t> table(kFunctionListWords, 0);
    // Only the first four bytes are set, here to 0x7102000B; the reserved field after them stays
    // zero. The driver reads this stamp to learn which layout the caller expects, so it must be in
    // place before the call.
    std::memcpy(table.data(), &kFunctionListVersion, sizeof kFunctionListVersion);
    status = create(table.data());
    if (status != 0) {
        VS_LOGE("LoadNvEncodeApi", "Error({}) when NvEncodeAPICreateInstance", status);
        return api;
    }
    // Version and reserved field take four bytes each and so fill word 0 on a 64-bit build, which
    // puts the first entry point in word 1.
    if (table[1] == 0) {  // the session opener
        VS_LOGE("LoadNvEncodeApi", "EncodeAPI not found");
        return api;
    }
    library->Keep();
    api.version = kFunctionListVersion;
    api.can_open_session = true;
    return api;
}

}  // namespace

const NvEncodeApi& NvApi()
{
    // A function-local static is initialised once even with concurrent callers, and a failed load
    // is remembered just like a good one.
    static const NvEncodeApi api = LoadNvEncodeApi();
    return api;
}

int NvEncoder::Builder::GetPriority(const EncodeOption& option) const
{
    const int base = kNvPriority;
    if (base <= 0)
        return base;
    // This test comes before the bonus, since -1 + 20 would turn an unusable encoder into one of
    // priority 19.
    if (NvApi().version == 0)
        return -1;
    return option.hardware_accelerate ? base + 20 : base;
}

}  // namespace videosource
