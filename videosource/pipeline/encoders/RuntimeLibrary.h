// A shared library loaded at run time by its file name (the GPU encoder
// runtimes ship with drivers, never with us), unloaded when the object goes
// unless kept for the process's life.
#pragma once

#include <string>

namespace videosource {

class RuntimeLibrary {
public:
    explicit RuntimeLibrary(const std::string& name);
    ~RuntimeLibrary();
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // Why loading or the last Symbol failed, as the dynamic loader says it.
    const std::string& error() const { return error_; }
    // The address of an exported symbol; null when missing.
    void* Symbol(const char* name);
    // The library stays loaded after this object is gone.
    void Keep() { keep_ = true; }

private:
    void* handle_ = nullptr;
    std::string error_;
    bool keep_ = false;
};

}  // namespace videosource
