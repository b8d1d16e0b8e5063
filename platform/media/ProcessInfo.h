// Facts about the running process that logging needs.
#pragma once

#include <string>

namespace ks::platform {

// Full path of the running executable (/proc/self/exe); empty when unreadable.
std::string ExecutablePath();

int ProcessId();

}  // namespace ks::platform
