#include "videosource/pipeline/encoders/RuntimeLibrary.h"

#include <dlfcn.h>

namespace videosource {

RuntimeLibrary::RuntimeLibrary(const std::string& name)
{
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = why ? why : "unknown error";
    }
}

RuntimeLibrary::~RuntimeLibrary()
{
    if (handle_ && !keep_)
        dlclose(handle_);
}

void* RuntimeLibrary::Symbol(const char* name)
{
    if (!handle_)
        return nullptr;
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        const char* why = dlerror();
        error_ = why ? why : std::string(name) + " not found";
    }
    return address;
}

}  // namespace videosource
