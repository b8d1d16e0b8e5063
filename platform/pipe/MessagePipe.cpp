/*
 * Carries whole messages between two local processes over a Unix socket. The server calls Create
 * and then Accept for each client; the client calls ConnectPipe. Both ends build the address with
 * PipeSocketPath and FillAddress, and both pass the peer through PeerMayTalk before handing out a
 * PipeConnection, which owns the descriptor from then on. A descriptor of -1 marks a closed
 * connection or listener, and calls on it fail without a system call.
 */
#include "platform/pipe/MessagePipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/instance/InstanceLock.h"
#include "platform/log/Logger.h"

namespace ks::platform {
namespace {

bool FillAddress(const std::string& path, sockaddr_un* addr)
{
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // The terminator must fit too: sun_path has 108 bytes on Linux, so 107 characters is the
    // limit. A cut path would name another file.
    if (path.size() >= sizeof(addr->sun_path))
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Root may serve or use our pipe: it could act as us anyway.
bool PeerMayTalk(int fd, uid_t* uid)
{
    // A peer whose user cannot be determined is refused as well.
    return LocalPeerUser(fd, uid) && (*uid == ::geteuid() || *uid == 0);
}

}  // namespace

std::string PipeSocketPath(const std::string& pipeName, std::string* whyNot)
{
    // The part after the last slash of either kind is kept, so "\\.\pipe\Name" becomes "Name" in
    // the runtime folder.
    std::string name = pipeName;
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const std::string folder = UserRuntimeFolder(whyNot);
    return folder.empty() ? std::string() : folder + "/" + name;
}

PipeConnection::~PipeConnection() { Close(); }

void PipeConnection::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool PipeConnection::WaitReadable(int timeoutMs) const
{
    if (fd_ < 0)
        return false;
    // A hang-up or socket error also makes poll return above zero, so the caller goes on to Read
    // and learns of it there. After a signal the wait starts again with the full timeout.
    pollfd p{fd_, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

PipeIo PipeConnection::Read(std::string* out, int* errorNumber)
{
    if (fd_ < 0)
        return PipeIo::Error;
    std::vector<char> buffer(kPipeMaxMessage);
    ssize_t n;
    do {
        // MSG_TRUNC makes recv report the real size of an oversized message.
        n = ::recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC);
        // A peer that hangs up with our message unread resets the
        // connection: that is reported once, ahead of the messages it sent
        // before, which are still queued; the end comes after them.
    } while (n < 0 && (errno == EINTR || errno == ECONNRESET));
    if (n < 0) {
        if (errorNumber)
            *errorNumber = errno;
        return errno == ECONNRESET ? PipeIo::Closed : PipeIo::Error;
    }
    if (n == 0)
        return PipeIo::Closed;
    // A 102401-byte message gives n = 102401 though only 102400 bytes were copied. The rest is
    // lost, so `out` is left alone rather than given a partial message.
    if (static_cast<size_t>(n) > buffer.size())
        return PipeIo::TooLong;
    out->assign(buffer.data(), static_cast<size_t>(n));
    return PipeIo::Ok;
}

PipeIo PipeConnection::Write(const std::string& message, size_t* written, int* errorNumber)
{
    if (written)
        *written = 0;
    if (fd_ < 0)
        return PipeIo::Error;
    // The reader would get TooLong for such a message, so it is not sent at all.
    if (message.size() > kPipeMaxMessage)
        return PipeIo::TooLong;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns the SIGPIPE of a vanished reader into EPIPE, reported below as
        // Closed.
        n = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errorNumber)
            *errorNumber = errno;
        return (errno == EPIPE || errno == ECONNRESET) ? PipeIo::Closed : PipeIo::Error;
    }
    if (written)
        *written = static_cast<size_t>(n);
    return PipeIo::Ok;
}

PipeListener::~PipeListener() { Close(); }

bool PipeListener::Create(const std::string& pipeName, int* errorNumber)
{
    Close();
    std::string whyNot;
    path_ = PipeSocketPath(pipeName, &whyNot);
    if (path_.empty()) {
        KSLOG(3) << "pipe " << pipeName << " not created: " << whyNot;
        if (errorNumber)
            *errorNumber = EACCES;
        return false;
    }
    sockaddr_un addr;
    if (!FillAddress(path_, &addr)) {
        if (errorNumber)
            *errorNumber = ENAMETOOLONG;
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (errorNumber)
            *errorNumber = errno;
        return false;
    }
    ::unlink(path_.c_str());  // a stale socket of an earlier run
    // Create the file with no access for others from the start (no window
    // between bind and chmod in which another user could connect).
    const mode_t old = ::umask(0177);
    const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    // Saved before later calls can change errno.
    const int bindErr = errno;
    ::umask(old);
    // Clients can connect only from listen on, when the mode is already 0600.
    if (rc != 0 || ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        if (errorNumber)
            *errorNumber = rc != 0 ? bindErr : errno;
        ::close(fd);
        return false;
    }
    // Set only on full success, so after a failed Create, Accept returns null at once.
    fd_ = fd;
    return true;
}

std::unique_ptr<PipeConnection> PipeListener::Accept(int* errorNumber)
{
    while (fd_ >= 0) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            // A signal, or a client that gave up while queued, says nothing about the listener
            // itself.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errorNumber)
                *errorNumber = errno;
            return nullptr;
        }
        uid_t uid = 0;
        if (!PeerMayTalk(c, &uid)) {
            KSLOG(2) << "pipe client of another user refused, uid " << uid;
            ::close(c);
            continue;
        }
        return std::make_unique<PipeConnection>(c);
    }
    return nullptr;
}

void PipeListener::Close()
{
    // shutdown wakes a thread blocked in accept4, which close alone does not do. The socket file
    // stays on disk until a later Create of the same name unlinks it.
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
}

std::unique_ptr<PipeConnection> ConnectPipe(const std::string& pipeName, int* errorNumber, std::string* refusal)
{
    std::string whyNot;
    const std::string path = PipeSocketPath(pipeName, &whyNot);
    if (path.empty()) {
        if (errorNumber)
            *errorNumber = EACCES;
        if (refusal)
            *refusal = whyNot;
        return nullptr;
    }
    sockaddr_un addr;
    if (!FillAddress(path, &addr)) {
        if (errorNumber)
            *errorNumber = ENAMETOOLONG;
        return nullptr;
    }
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (errorNumber)
            *errorNumber = errno;
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (errorNumber)
            *errorNumber = errno;
        ::close(fd);
        return nullptr;
    }
    uid_t uid = 0;
    // Checked before the caller gets the connection, so no message goes to a server of another
    // user.
    if (!PeerMayTalk(fd, &uid)) {
        if (errorNumber)
            *errorNumber = EACCES;
        if (refusal)
            *refusal = "the server of " + path + " runs as user " + std::to_string(uid);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PipeConnection>(fd);
}

}  // namespace ks::platform
