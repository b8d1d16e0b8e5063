/*
 * Wraps one dlopen handle from loading through symbol lookup to dlclose, passing back the loader's
 * own error text on failure.
 */
#include "platform/loader/DynamicLibrary.h"

#include <dlfcn.h>

namespace ks::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& name, std::string* why)
{
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        *why = error ? error : "unknown error";
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary()
{
    if (!keep_)
        dlclose(handle_);
}

void* DynamicLibrary::Symbol(const char* name, std::string* why)
{
    // Clears any older error, so that the dlerror below can speak only of this lookup.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        // A symbol whose value is null leaves no error text, hence the fallback.
        const char* error = dlerror();
        *why = error ? error : std::string(name) + " not found";
    }
    return address;
}

}  // namespace ks::platform
