// Naming the calling thread so that debuggers, top and crash reports show it.
#pragma once

#include <string>

namespace ks::platform {

// Linux keeps at most 15 characters of a thread name; longer names are cut.
void SetCurrentThreadName(const std::string& name);

// The calling thread's name as the kernel keeps it (empty when unreadable).
std::string CurrentThreadName();

}  // namespace ks::platform
