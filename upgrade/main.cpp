// The upgrade service: one instance per user session, no window of its own.
// The hidden window's close and destroy messages are SIGTERM and SIGINT here
// (ks::platform::WaitForEndSignal); the registered window messages have no
// stand-in, as the window procedure never handled them.
#include <csignal>
#include <cstdio>

#include "common/PathUtils.h"
#include "platform/log/Logger.h"
#include "platform/process/EndSignal.h"
#include "platform/process/Process.h"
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
    // Before any thread starts, so that only the wait below receives them.
    if (!ks::platform::BlockEndSignals()) {
        KSLOG(3) << "Create window failed, Error = " << errno;
        kslog::ReleaseLogger();
        return -1;
    }
    std::signal(SIGPIPE, SIG_IGN);

    // Never destroyed: its pipe, download and periodic threads are never
    // joined and run until the process ends (EndThisProcess below).
    Controller controller;
    controller.Start();

    ks::platform::WaitForEndSignal();
    KSLOG(1) << "Receive destroy message";
    std::getchar();
    kslog::ReleaseLogger();
    ks::platform::EndThisProcess(0);
}
