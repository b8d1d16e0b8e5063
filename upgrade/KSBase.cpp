/*
 * Static helpers that turn wide-character arguments into narrow strings and hand the work to the
 * platform layer. GetProcessCount builds on the two user-name functions, and
 * CreateInteractiveProcessAsSystemUser splits its command line and passes the words to
 * StartProgram. Failures come back as an empty text, 0 or false.
 */
#include "upgrade/KSBase.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "common/CharacterSet.h"
#include "platform/fs/KnownFolders.h"
#include "platform/instance/InstanceLock.h"
#include "platform/process/ProcessTable.h"

namespace {

constexpr size_t kMaxImageName = 127;
constexpr size_t kMaxCommandLine = 259;  // 260 wide characters with the terminator

// The lock file's name: the mutex name's letters, digits and '-', '_', '{', '}'.
std::string LockFileName(const std::string& name)
{
    // Dropping every other character, "/" and "\" among them, keeps the file inside the lock
    // folder: "Global\Ks_1" becomes "GlobalKs_1.lock". Names that differ only in dropped
    // characters share one lock.
    std::string file;
    for (unsigned char c : name)
        if (std::isalnum(c) || c == '-' || c == '_' || c == '{' || c == '}')
            file += static_cast<char>(c);
    return file + ".lock";
}

}  // namespace

bool KSBase::CheckMutexExist(std::wstring name)
{
    const std::string folder = ks::platform::UserRuntimeFolder();
    if (folder.empty())
        return false;
    const std::string path = folder + "/" + LockFileName(CharacterSet::WstringToString(name));
    // Ours now (kept until the process ends) or not to be had: no other instance.
    return ks::platform::HoldLockFile(path) == ks::platform::LockFileState::HeldElsewhere;
}

std::string KSBase::GetCurrentUserName()
{
    int err = 0;
    const std::string name = ks::platform::AccountNameOfThisProcess(&err);
    if (name.empty())
        std::fprintf(stderr, "获取当前用户名失败！错误码：%d\n", err);
    return name;
}

std::string KSBase::GetUserNameFromProcessId(unsigned long processId)
{
    uid_t uid = 0;
    int err = 0;
    if (!ks::platform::ProcessOwner(static_cast<pid_t>(processId), &uid, &err)) {
        std::fprintf(stderr, "无法打开进程！错误码：%d\n", err);
        return std::string();
    }
    const std::string name = ks::platform::AccountName(uid, &err);
    if (name.empty())
        std::fprintf(stderr, "获取用户名失败！错误码：%d\n", err);
    return name;
}

int KSBase::GetProcessCount(std::wstring imageName)
{
    // The cut counts wide characters, so it comes before the conversion, which can make the text
    // longer.
    std::string name = CharacterSet::WstringToString(imageName.substr(0, kMaxImageName));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // When the own name can't be read the count stays 0. Without the check for an empty name, a
    // process whose owner can't be read would also give an empty name and be counted as ours.
    const std::string me = GetCurrentUserName();
    int count = 0;
    for (pid_t pid : ks::platform::ProcessesNamed(name))
        if (!me.empty() && GetUserNameFromProcessId(static_cast<unsigned long>(pid)) == me)
            ++count;
    return count;
}

int KSBase::GetCurrentPath(std::wstring& path)
{
    path.clear();
    const std::string program = ks::platform::ProgramFilePath();
    if (program.empty())
        return 0;
    path = CharacterSet::StringToWstring(ks::platform::SplitProgramPath(program).folder + "/");
    return 1;
}

bool KSBase::CreateInteractiveProcessAsSystemUser(std::wstring applicationPath, std::wstring commandLine, bool wait)
{
    if (commandLine.size() > kMaxCommandLine)
        return false;
    const std::string path = CharacterSet::WstringToString(applicationPath);
    // As on Windows, the command line begins with the program's own name.
    std::vector<std::string> argv;
    // Runs of blanks separate words and quotes have no special meaning: "tool -x  1" gives three
    // arguments.
    std::istringstream words(CharacterSet::WstringToString(commandLine));
    for (std::string word; words >> word;)
        argv.push_back(word);
    // A blank command line still needs an argv[0], so the path stands in. The program started is
    // the path in either case, never the first word.
    if (argv.empty())
        argv.push_back(path);
    return StartProgram(path, argv, wait);
}

bool KSBase::StartProgram(const std::string& path, const std::vector<std::string>& argv, bool wait)
{
    return ks::platform::SpawnProgram(path, argv, wait);
}
