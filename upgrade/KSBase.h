// Process and user helpers of the upgrade service: the single-instance
// check, user names of this process and of others, counting a program's
// processes of this user, the program's own folder, and starting a program.
// Failures are told by the result; the user-name functions also write their
// reason to standard error.
//
// Stateless apart from the instance locks, which stay held until the process
// ends. Any thread.
#pragma once

#include <string>
#include <vector>

class KSBase {
public:
    // False for the first caller of this name on the machine's session (the
    // lock is then held for good), true when someone holds it already. A lock
    // that cannot be made counts as the first.
    static bool CheckMutexExist(std::wstring name);
    static std::string GetCurrentUserName();
    static std::string GetUserNameFromProcessId(unsigned long processId);
    // Processes of the calling user whose program file is `imageName`
    // (compared in lower case, at most 127 characters).
    static int GetProcessCount(std::wstring imageName);
    // The running program's folder with a trailing "/"; 1, or 0 (and an empty
    // text) when it cannot be read.
    static int GetCurrentPath(std::wstring& path);
    // Starts `applicationPath` with the words of `commandLine` (split at
    // blanks, no shell; the first is the program's name, as on Windows) as its
    // arguments, as this user in this session; with `wait` returns once it
    // ended. A command line over 259 characters is refused.
    static bool CreateInteractiveProcessAsSystemUser(std::wstring applicationPath, std::wstring commandLine, bool wait);
    // `path` with `argv` (argv[0] included), no shell.
    static bool StartProgram(const std::string& path, const std::vector<std::string>& argv, bool wait);

    KSBase() = delete;
};
