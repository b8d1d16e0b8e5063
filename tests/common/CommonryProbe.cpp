// Helper program for commonry_tests, copied by the tests under other file
// names and run with their own environment. Prints "@@key=value" lines so that
// the library's own standard output ("OpenMapping Error", a published folder)
// can be told apart.
//
//   paths           every folder and program fact the library reports
//   settings        ConfigSys::GetUUID and AppState::GetClientName
//   read            computes the settings path (publishing it) and ends
//   publish <file>  the same, prints "@@ready", then waits until <file> exists
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/AppState.h"
#include "common/CharacterSet.h"
#include "common/ConfigSys.h"
#include "common/PathUtils.h"

namespace {
void Put(const char* key, const std::string& value) { std::printf("@@%s=%s\n", key, value.c_str()); }
void Put(const char* key, const std::wstring& value) { Put(key, CharacterSet::WstringToString(value)); }
}  // namespace

int main(int argc, char** argv)
{
    using TQUtils::PathUtils;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "paths") {
        char buf[256];
        std::fill(buf, buf + sizeof buf, 'x');
        Put("GetPathExe", ConfigSys::GetPath("exe", buf));
        std::fill(buf, buf + sizeof buf, 'x');
        Put("GetPathFolder", ConfigSys::GetPath("folder", buf));
        Put("AppKey", ConfigSys::GetOtaUpdateAppKey());
        Put("AppExecuteName", PathUtils::GetAppExecuteName());
        Put("AppExecuteWName", PathUtils::GetAppExecuteWName());
        Put("AppExecutePath", PathUtils::GetAppExecutePath());
        Put("AppExecuteWPath", PathUtils::GetAppExecuteWPath());
        Put("InstallBat", PathUtils::GetInstallBatPathWPath());
        Put("AppDataPath", PathUtils::GetAppDataPath());
        Put("AppDataWPath", PathUtils::GetAppDataWPath());
        Put("LogPath", PathUtils::GetLogPath());
        Put("ProgramDataPath", PathUtils::GetProgramDataPath());
        Put("ProgramDataWPath", PathUtils::GetProgramDataWPath());
        Put("ShareAppWPath", PathUtils::GetShareAppWPath());
        Put("ShareAppConfigPath", PathUtils::GetShareAppConfigPath());
        Put("ShareDownloadPath", PathUtils::GetShareDownloadPath());
        Put("RemoteControlConfigWPath", PathUtils::GetRemoteControlConfigWPath());
        Put("ShareAppPath", PathUtils::GetShareAppPath());
        Put("ShareLogPath", PathUtils::GetShareLogPath());
        Put("PicturePath", PathUtils::GetPicturePath());
        Put("DocumentPath", PathUtils::GetDocumentPath());
        Put("DeskTopPath", PathUtils::GetDeskTopPath());
        return 0;
    }
    if (mode == "settings") {
        Put("Uuid", ConfigSys::GetUUID());
        ConfigSys::ReadConfig();
        Put("ClientName", AppState::GetInstance()->GetClientName());
        return 0;
    }
    if (mode == "read") {
        ConfigSys::ReadConfig();
        std::printf("\n@@done=1\n");
        return 0;
    }
    if (mode == "publish" && argc > 2) {
        ConfigSys::ReadConfig();
        std::printf("\n@@ready=1\n");
        std::fflush(stdout);
        for (int i = 0; i < 6000 && access(argv[2], F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 0;
    }
    std::fprintf(stderr, "usage: %s paths | settings | read | publish <file>\n", argv[0]);
    return 2;
}
