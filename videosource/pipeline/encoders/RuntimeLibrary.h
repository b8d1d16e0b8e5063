// A shared library loaded at run time by its file name (the GPU encoder
// runtimes ship with drivers, never with us), unloaded when the object goes
// unless kept for the process's life.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ks::platform {
class DynamicLibrary;
}

namespace videosource {

class RuntimeLibrary {
public:
    // How a runtime's name becomes a loaded library; null, with why, when it
    // cannot be loaded.
    using Loader = std::function<std::unique_ptr<ks::platform::DynamicLibrary>(const std::string& name, std::string* why)>;
    // Every later RuntimeLibrary loads through `loader`; an empty one puts the
    // system's dynamic loader back. The runtimes are probed once per process,
    // so a test sets its loader before the first encoder factory is made.
    static void SetLoader(Loader loader);

    explicit RuntimeLibrary(const std::string& name);
    ~RuntimeLibrary();
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

    bool loaded() const { return library_ != nullptr; }
    // Why loading or the last Symbol failed, as the dynamic loader says it.
    const std::string& error() const { return error_; }
    // The address of an exported symbol; null when missing.
    void* Symbol(const char* name);
    // The library stays loaded after this object is gone.
    void Keep();

private:
    std::unique_ptr<ks::platform::DynamicLibrary> library_;
    std::string error_;
};

}  // namespace videosource
