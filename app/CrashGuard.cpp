/*
 * Tries the program's folder first and the log folder second. The first one that can be written
 * and accepts the crash reporter is kept as the report folder. Finding neither, or failing to
 * raise the priority, is printed to stderr and the run goes on.
 */
#include "app/CrashGuard.h"

#include <cstdio>
#include <filesystem>

#include "common/PathUtils.h"
#include "platform/crash/CrashReport.h"
#include "platform/fs/FileFacts.h"
#include "platform/process/Process.h"

CrashGuard::CrashGuard()
{
    // Beside the program, as the installed receiver keeps its reports; an
    // installation folder the user may not write falls back to the log folder.
    std::string folders[] = {TQUtils::PathUtils::GetAppExecutePath(),
                             std::string(TQUtils::PathUtils::GetProgramDataPath()) + "/PlexmiraServer/Log"};
    for (const std::string& folder : folders) {
        std::error_code ec;
        // create_directories also returns false for a folder that already exists, so false rules a
        // folder out only together with an error code.
        if (folder.empty() || (!std::filesystem::create_directories(folder, ec) && ec))
            continue;
        if (ks::platform::CanWriteFolder(folder) &&
            ks::platform::InstallCrashReporter(folder, &CrashGuard::OnUnhandledException)) {
            m_folder = folder;
            break;
        }
    }
    if (m_folder.empty())
        std::fprintf(stderr, "CrashGuard: no crash report folder\n");
    if (!ks::platform::RaiseProcessPriority())
        std::fprintf(stderr, "CrashGuard: priority not raised (no permission)\n");
}

CrashGuard::~CrashGuard()
{
    ks::platform::RemoveCrashReporter();
}

int CrashGuard::OnUnhandledException(const ks::platform::CrashEvent& event)
{
    ks::platform::WriteCrashReport(event);
    return 0;
}
