/*
 * Keeps one AMF runtime loaded for the whole process while builders hold references to it, and
 * rates the AMF encoder by whether that runtime came up. A builder's constructor goes through the
 * shared helper, which loads the library or only counts a further reference. A failure is recorded
 * in one process-wide priority that GetPriority reads, so it also affects builders made earlier.
 */
#include "videosource/pipeline/encoders/AmfEncoder.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "videosource/capture/Log.h"
#include "videosource/pipeline/encoders/RuntimeLibrary.h"

namespace videosource {

namespace {

constexpr const char* kAmfRuntime = "libamfrt64.so.1";
constexpr int kAmfOk = 0;
constexpr int kAmfFail = 1;        // the runtime's generic failure result
constexpr int kAmfNoRuntime = -2;  // the priority once the runtime failed
// AMF API 1.4.28: major << 48 | minor << 32 | release << 16 | build.
constexpr uint64_t kAmfVersion = (uint64_t{1} << 48) | (uint64_t{4} << 32) | (uint64_t{28} << 16);

std::atomic<int> g_priority{70};

// The runtime's two C entry points.
using AmfQueryVersion = int (*)(uint64_t* version);
using AmfInit = int (*)(uint64_t version, void** factory);

// The process's one runtime, reference-counted: each successful Init adds a
// reference, Terminate takes one away and the last unloads the library.
class FactoryHelper {
public:
    int Init(std::string* why)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (references_ > 0) {
            ++references_;
            return kAmfOk;
        }
        auto library = std::make_unique<RuntimeLibrary>(kAmfRuntime);
        if (!library->loaded()) {
            *why = library->error();
            return kAmfFail;
        }
        auto query = reinterpret_cast<AmfQueryVersion>(library->Symbol("AMFQueryVersion"));
        auto init = reinterpret_cast<AmfInit>(library->Symbol("AMFInit"));
        if (!query || !init) {
            *why = library->error();
            return kAmfFail;
        }
        uint64_t runtimeVersion = 0;
        // Only the call's success matters; the version it reports is not compared.
        int result = query(&runtimeVersion);
        if (result != kAmfOk) {
            *why = "AMFQueryVersion";
            return result;
        }
        void* factory = nullptr;
        result = init(kAmfVersion, &factory);
        if (result != kAmfOk) {
            *why = "AMFInit";
            return result;
        }
        // Stored only once every step has succeeded: a failed attempt leaves references_ at 0, and
        // the next Init starts from the beginning.
        library_ = std::move(library);
        factory_ = factory;
        references_ = 1;
        return kAmfOk;
    }
    void Terminate()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The check keeps a surplus call at 0 instead of below it.
        if (references_ > 0 && --references_ == 0) {
            factory_ = nullptr;
            library_.reset();
        }
    }

private:
    std::mutex mutex_;
    int references_ = 0;  // under mutex_
    std::unique_ptr<RuntimeLibrary> library_;
    void* factory_ = nullptr;
};

FactoryHelper& Helper()
{
    // Never deleted, so builders destroyed during process exit still find the mutex and the count.
    static FactoryHelper* helper = new FactoryHelper;
    return *helper;
}

}  // namespace

AmfEncoder::Builder::Builder()
{
    std::string why;
    const int result = Helper().Init(&why);
    if (result != kAmfOk) {
        VS_LOGW("Builder", "AMF Failed to initialize, {}", result);
        VS_LOGI("Builder", "{}", why);
        g_priority.exchange(kAmfNoRuntime);
    }
}

AmfEncoder::Builder::~Builder()
{
    if (g_priority.load() != kAmfNoRuntime)
        Helper().Terminate();
}

int AmfEncoder::Builder::GetPriority(const EncodeOption& option) const
{
    // Read once, because another builder may lower it between the test and the result. Without the
    // test, -2 plus 20 would give 18 and look like a working encoder.
    const int base = g_priority.load();
    return base > 0 && option.hardware_accelerate ? base + 20 : base;
}

}  // namespace videosource
