/*
 * Looks up processes in /proc, resolves user ids to account names and starts child programs with
 * posix_spawn. ProcessesNamed walks the numeric folders of /proc and compares each lower-cased
 * program name with the caller's. Both start functions go through Spawn and differ in who collects
 * the child: the calling thread, if asked to wait, or a detached one.
 */
#include "platform/process/ProcessTable.h"

#include <dirent.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <thread>

extern char** environ;

namespace ks::platform {
namespace {

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The exe link can be unreadable, as for kernel threads or other users' processes; then comm
// serves, which the kernel cuts to 15 characters, so a longer name will not match in full.
std::string ProgramNameOf(const std::string& pidText)
{
    char target[4096];
    const ssize_t n = ::readlink(("/proc/" + pidText + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<size_t>(n));
        // The kernel adds this suffix once the running program's file is unlinked or replaced;
        // "/opt/tool (deleted)" must still yield "tool".
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    std::ifstream comm("/proc/" + pidText + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

bool ProcessOwner(pid_t pid, uid_t* uid, int* err)
{
    struct stat st {};
    if (pid <= 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) {
        if (err)
            *err = pid <= 0 ? ESRCH : errno;
        return false;
    }
    *uid = st.st_uid;
    return true;
}

std::string AccountNameOfThisProcess(int* err) { return AccountName(::geteuid(), err); }

std::string AccountName(uid_t uid, int* err)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, hence the fallback size.
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || !found) {
        // getpwuid_r returns its error instead of setting errno, and reports an unknown id as
        // success with a null result.
        if (err)
            *err = rc != 0 ? rc : ENOENT;
        return std::string();
    }
    // pw_name points into buffer, so it is copied into the returned string before buffer goes
    // away.
    return found->pw_name;
}

std::vector<pid_t> ProcessesNamed(const std::string& lowerName)
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (dirent* e = ::readdir(proc)) {
        const std::string name = e->d_name;
        // Only all-digit names are processes, which also means stol below sees nothing but digits.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (Lower(ProgramNameOf(name)) == lowerName)
            pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    ::closedir(proc);
    return pids;
}

namespace {

bool Spawn(const std::string& path, const std::vector<std::string>& argv, pid_t* pid)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // An empty argv still gets an argv[0], the path itself.
    if (args.empty())
        args.push_back(const_cast<char*>(path.c_str()));
    args.push_back(nullptr);
    const int rc = ::posix_spawn(pid, path.c_str(), nullptr, nullptr, args.data(), environ);
    // posix_spawn returns the error, so it is put into errno for the callers.
    if (rc != 0)
        errno = rc;
    return rc == 0;
}

int Reap(pid_t pid)
{
    int s = 0;
    while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
    }
    return s;
}

}  // namespace

bool SpawnProgram(const std::string& path, const std::vector<std::string>& argv, bool wait, int* status)
{
    pid_t pid = -1;
    if (!Spawn(path, argv, &pid))
        return false;
    if (wait) {
        // This is the raw waitpid status: exit code 3 arrives as 768, to be read with WIFEXITED
        // and WEXITSTATUS.
        const int s = Reap(pid);
        if (status)
            *status = s;
    }
    return true;
}

bool SpawnDetachedProgram(const std::string& path, const std::vector<std::string>& argv)
{
    pid_t pid = -1;
    if (!Spawn(path, argv, &pid))
        return false;
    std::thread([pid] { Reap(pid); }).detach();
    return true;
}

}  // namespace ks::platform
