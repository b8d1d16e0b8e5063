#include "app/Regedit.h"

#include <sys/stat.h>

#include <string>

#include "common/PathUtils.h"
#include "platform/autostart/AutostartEntry.h"

namespace {

std::string ProgramName()
{
    return TQUtils::PathUtils::GetAppExecuteName();
}

}  // namespace

bool Regedit::WriteRegeditAutoRun(bool on)
{
    const std::string program =
        on ? std::string(TQUtils::PathUtils::GetAppExecutePath()) + "/" + ProgramName() : std::string();
    return ks::platform::WriteAutostartEntry(ProgramName(), program);
}

bool Regedit::ReadIsRegeditAutoRun()
{
    const std::string program = ks::platform::ReadAutostartProgram(ProgramName());
    struct stat st {};
    return !program.empty() && ::stat(program.c_str(), &st) == 0;
}
