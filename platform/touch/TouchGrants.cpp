/*
 * Passes a list of IPv4 addresses between processes through a file. PublishTouchGrants writes the
 * whole list to a temporary file and renames it into place. On the reading side IsGranted calls
 * Reload before each lookup; Reload compares the file's identity with the remembered one and, if
 * it differs, opens, checks and parses the file into granted_. A file that fails a check leaves
 * the set empty and the reason in refusal_.
 */
#include "platform/touch/TouchGrants.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <utility>

#include "platform/instance/InstanceLock.h"

namespace ks::platform {
namespace {

constexpr char kFileName[] = "Remotd-touch-grants";

bool ParseIpv4(const std::string& text, uint32_t* address)
{
    in_addr a{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    *address = a.s_addr;
    return true;
}

bool WriteAll(int fd, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        // write may take fewer bytes than asked: if 60 of 100 go out, the next call starts at
        // offset 60 and asks for 40.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string TouchGrantsPath()
{
    const std::string folder = UserRuntimeFolder();
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}

bool PublishTouchGrants(const std::vector<std::string>& addresses)
{
    const std::string path = TouchGrantsPath();
    if (path.empty())
        return false;
    std::string content;
    size_t count = 0;
    for (const std::string& a : addresses) {
        uint32_t ignored = 0;
        // Only accepted addresses count towards the 256, so a malformed text uses up no place. An
        // empty result still replaces the file, which withdraws every grant.
        if (count < kMaxTouchGrants && ParseIpv4(a, &ignored)) {
            content += a + "\n";
            ++count;
        }
    }
    std::string name = path + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, content);
    // close stands first so that it runs even when ok is already false.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(name.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(name.c_str());
    return ok;
}

TouchGrantReader::TouchGrantReader(std::string path) : path_(path.empty() ? TouchGrantsPath() : std::move(path)) {}

bool TouchGrantReader::IsGranted(const std::string& ipv4)
{
    Reload();
    uint32_t address = 0;
    return ParseIpv4(ipv4, &address) && granted_.count(address) != 0;
}

void TouchGrantReader::Reload()
{
    struct stat st {};
    if (path_.empty() || ::lstat(path_.c_str(), &st) != 0) {
        granted_.clear();
        refusal_.clear();
        loaded_ = false;
        return;
    }
    // A rename brings in another inode, and a rewrite or chmod in place changes the ctime, so
    // either one leads to a new read.
    if (loaded_ && st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == size_ &&
        st.st_ctim.tv_sec == ctime_.tv_sec && st.st_ctim.tv_nsec == ctime_.tv_nsec)
        return;
    granted_.clear();
    refusal_.clear();
    // The checks and the remembered identity are those of the file actually
    // opened, which a rename may have replaced since the lstat above.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        loaded_ = false;
        // When open failed, st still holds what lstat saw, which is how a link refused by
        // O_NOFOLLOW is recognised.
        refusal_ = S_ISLNK(st.st_mode) ? "a symbolic link" : "";
        return;
    }
    // Remembered before the checks, so a refused file keeps its refusal_ and is not opened again
    // until it changes.
    loaded_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    size_ = st.st_size;
    ctime_ = st.st_ctim;
    // Anyone who could write the list could grant themselves the desktop.
    if (!S_ISREG(st.st_mode))
        refusal_ = "not a regular file";
    else if (st.st_uid != ::getuid())
        refusal_ = "owned by another user";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refusal_ = "writable by group or others";
    else if (static_cast<size_t>(st.st_size) > kMaxTouchGrantFileBytes)
        refusal_ = "larger than " + std::to_string(kMaxTouchGrantFileBytes) + " bytes";
    if (!refusal_.empty()) {
        ::close(fd);
        return;
    }
    std::string content;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // The file may grow after fstat, so the cap is applied again to the bytes really read.
        if (n <= 0 || content.size() + static_cast<size_t>(n) > kMaxTouchGrantFileBytes)
            break;
        content.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    std::istringstream lines(content);
    std::string line;
    // granted_ is a set, so repeated addresses take one place of the 256.
    while (granted_.size() < kMaxTouchGrants && std::getline(lines, line)) {
        uint32_t address = 0;
        if (ParseIpv4(line, &address))
            granted_.insert(address);
    }
}

}  // namespace ks::platform
