// The upgrade service: one instance per user session, no window of its own.
// On Linux the hidden window's close and destroy messages are SIGTERM and
// SIGINT; the registered window messages have no stand-in, as the window
// procedure never handled them.
#include <csignal>
#include <cstdio>
#include <pthread.h>

#include "common/PathUtils.h"
#include "platform/log/Logger.h"
#include "upgrade/Controller.h"
#include "upgrade/KSBase.h"

namespace {

constexpr const wchar_t* kInstanceName = L"Kavro_Share_Server{C61450EE-CF50-469C-A90D-BCEC87FCC4FC}";

}  // namespace

int main(int, char**)
{
    kslog::InitLogger(std::string(TQUtils::PathUtils::GetAppExecuteName()) + "Server",
                      std::string(TQUtils::PathUtils::GetProgramDataPath()) + "/PlexmiraServer/Log", 10, 10);
    if (KSBase::CheckMutexExist(kInstanceName)) {
        kslog::ReleaseLogger();
        return 0;
    }

    // Blocked before any thread starts, so every thread inherits the mask and
    // only the main thread's sigwait receives them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &ending, nullptr) != 0) {
        KSLOG(3) << "Create window failed, Error = " << errno;
        kslog::ReleaseLogger();
        return -1;
    }
    std::signal(SIGPIPE, SIG_IGN);

    auto* controller = new Controller();  // lives until the process ends, as its threads do
    controller->Start();

    int received = 0;
    while (sigwait(&ending, &received) != 0) {
    }
    KSLOG(1) << "Receive destroy message";
    std::getchar();
    kslog::ReleaseLogger();
    return 0;
}
