/*
 * Loads a library by name through a replaceable loader and keeps the last error text for the
 * caller.
 */
#include "videosource/pipeline/encoders/RuntimeLibrary.h"

#include <mutex>

#include "platform/loader/DynamicLibrary.h"

namespace videosource {

namespace {

std::mutex g_loaderMutex;
RuntimeLibrary::Loader g_loader;  // under g_loaderMutex; empty: the system's loader

}  // namespace

void RuntimeLibrary::SetLoader(Loader loader)
{
    std::lock_guard<std::mutex> lock(g_loaderMutex);
    g_loader = std::move(loader);
}

RuntimeLibrary::RuntimeLibrary(const std::string& name)
{
    Loader loader;
    {
        std::lock_guard<std::mutex> lock(g_loaderMutex);
        // Copied so that the loader runs without the mutex held; one that calls SetLoader would
        // otherwise deadlock.
        loader = g_loader;
    }
    library_ = loader ? loader(name, &error_) : ks::platform::DynamicLibrary::Open(name, &error_);
}

// Defined here because unique_ptr needs the complete DynamicLibrary type to delete it.
RuntimeLibrary::~RuntimeLibrary() = default;

void* RuntimeLibrary::Symbol(const char* name)
{
    return library_ ? library_->Symbol(name, &error_) : nullptr;
}

void RuntimeLibrary::Keep()
{
    if (library_)
        library_->Keep();
}

}  // namespace videosource
