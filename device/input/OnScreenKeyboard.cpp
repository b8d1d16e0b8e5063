// The desktop's on-screen keyboard: the first known program found in a PATH
// folder, started without a shell.
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "device/DeviceLog.h"
#include "device/input/InputSimulator.h"
#include "platform/fs/FileFacts.h"
#include "platform/process/ProcessTable.h"

namespace ks::device {

namespace {

// In order of preference: the common desktops' keyboards first.
constexpr const char* kKeyboards[] = {"onboard", "florence", "squeekboard", "matchbox-keyboard", "xvkbd"};

std::string FindKeyboard()
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    for (const char* name : kKeyboards) {
        std::istringstream folders(path);
        std::string folder;
        while (std::getline(folders, folder, ':')) {
            // Empty and relative entries name the working folder, which is
            // anyone's to fill: only absolute folders are searched.
            if (folder.empty() || folder[0] != '/')
                continue;
            const std::string candidate = folder + "/" + name;
            if (ks::platform::IsRunnableFile(candidate))
                return candidate;
        }
    }
    return {};
}

}  // namespace

bool OpenOnScreenKeyboard()
{
    const std::string program = FindKeyboard();
    if (program.empty()) {
        KS_DEVICE_LOG(Loge, "OpenOnScreenKeyboard",
                      fmt::format("Error({}) when open soft keyboard: {}", ENOENT, "no on-screen keyboard program found"));
        return false;
    }
    if (!ks::platform::SpawnDetachedProgram(program, {program})) {
        const int error = errno;
        KS_DEVICE_LOG(Loge, "OpenOnScreenKeyboard",
                      fmt::format("Error({}) when open soft keyboard: {}", error, "cannot start " + program));
        return false;
    }
    return true;
}

}  // namespace ks::device
