// A shared library loaded at run time by its file name, through the system's
// dynamic loader (the stand-in for LoadLibrary and GetProcAddress); unloaded
// when the object goes unless kept for the process's life.
//
// One thread at a time per object.
#pragma once

#include <memory>
#include <string>

namespace ks::platform {

class DynamicLibrary {
public:
    // Null, with `why` as the loader says it, when the library cannot be
    // loaded.
    static std::unique_ptr<DynamicLibrary> Open(const std::string& name, std::string* why);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of an exported symbol; null, with `why`, when missing.
    void* Symbol(const char* name, std::string* why);
    // The library stays loaded after this object is gone.
    void Keep() { keep_ = true; }

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_;
    bool keep_ = false;
};

}  // namespace ks::platform
