// Pieces of the facade that its initialisation puts together.
#pragma once

#include <spdlog/sinks/sink.h>

#include <memory>
#include <string>

#include "base/log/LogOptions.h"

namespace ks::log {

// SizeLimiter -> FileCleaner -> daily file sink for these options; throws
// what opening the first file throws.
std::shared_ptr<spdlog::sinks::sink> MakeFileChain(const LogOptions& options);

// "\ndevice model: ...\nos: ...\narch: ...\nhostname: ...\nusername: ...
// \naccount name: ...\nCPU: ...\nRAM size: ...\nGPU: ..."; never fails.
std::string SystemBanner();

// The out-of-memory and terminate hooks; once per process, on the
// initialising thread, before the facade logger exists.
void InstallCrashHooks();

}  // namespace ks::log
