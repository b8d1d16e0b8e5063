/*
 * Keeps the autostart choice in one entry keyed by the program's file name, so that writing and
 * reading meet at the same entry; off is written as an empty program.
 */
#include "app/Regedit.h"

#include <filesystem>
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
    std::error_code ec;
    // With the error_code overload a failed lookup counts as false instead of throwing.
    return !program.empty() && std::filesystem::exists(program, ec);
}
