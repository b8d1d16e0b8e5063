// Message-mode local pipe between the main program and the upgrade service.
//
// A Unix domain socket of type SOCK_SEQPACKET keeps message boundaries the way a
// message-mode named pipe does. It lives in the user's private runtime folder
// (UserRuntimeFolder: $XDG_RUNTIME_DIR, else the 0700 "<temp>/ks-runtime-<uid>"),
// with mode 0600, so no other user can bind the name first; without such a
// folder neither end opens the pipe. Each end refuses a peer whose credentials
// (SO_PEERCRED) name another user than this one or root. Both ends use this one
// file, so they always agree on the path and the limits.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ks::platform {

// Largest message either end reads in one piece. A longer message cannot be
// read and ends the connection, as a 102400-byte pipe buffer would.
constexpr size_t kPipeMaxMessage = 102400;

// "\\.\pipe\Name" (or plain "Name") to the socket path of this user. Empty
// when there is no private runtime folder; `whyNot` then says why.
std::string PipeSocketPath(const std::string& pipeName, std::string* whyNot = nullptr);

enum class PipeIo { Ok, Closed, Error, TooLong, Timeout };

class PipeConnection {
public:
    explicit PipeConnection(int fd) : fd_(fd) {}
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // True when a message (or the peer's close) is waiting, within `timeoutMs`.
    bool WaitReadable(int timeoutMs) const;
    // Reads one message of at most kPipeMaxMessage bytes into `out`. Closed: the
    // peer went away (or sent an empty message). TooLong: the message was bigger
    // than the limit and is discarded.
    PipeIo Read(std::string* out, int* errorNumber = nullptr);
    // Writes one message whole; `written` receives the bytes sent.
    PipeIo Write(const std::string& message, size_t* written = nullptr, int* errorNumber = nullptr);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_;
};

class PipeListener {
public:
    PipeListener() = default;
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Binds the pipe of this name, removing a stale socket file first. Without
    // a private runtime folder it logs why and fails with EACCES.
    bool Create(const std::string& pipeName, int* errorNumber = nullptr);
    // Waits for the next client of the same user; peers of other users are
    // closed at once and logged. Null when the listener is closed or broken.
    std::unique_ptr<PipeConnection> Accept(int* errorNumber = nullptr);
    void Close();
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// The client end: connects to the pipe of this name; null when no server
// listens there, and also (EACCES, with `refusal` saying why) when there is no
// private runtime folder or the server runs as another user than this one or
// root.
std::unique_ptr<PipeConnection> ConnectPipe(const std::string& pipeName, int* errorNumber = nullptr,
                                            std::string* refusal = nullptr);

}  // namespace ks::platform
