// The update pipe against another local user: whoever binds the pipe's name
// first, or owns the folder it would live in, is never talked to by either
// end, and a runtime folder that someone else could have made is refused
// with a reason.
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/pipe/MessagePipe.h"
#include "tests/support/TestSupport.h"

namespace {

using ks::platform::PipeIo;

constexpr uid_t kNobody = 65534;
constexpr char kSentinel[] = "sentinel";

int ListenAt(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    ::chmod(path.c_str(), 0777);  // anyone may connect to the squatter
    return fd;
}

bool SendRaw(const std::string& path, const std::string& message)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool BecomeNobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// Another user's pipe server in a forked child running as nobody. `prepare`
// runs as nobody and returns the path to listen at (making folders or links
// on the way). With `bindAsRoot` the socket is bound before the child gives
// root up: it then stands for a foreign server inside a folder of ours,
// however it got there; its credentials are nobody's, taken when it listens.
// The child reports 'R' when it listens, 'M' for every message a client
// sends it and 'S' for the sentinel.
class Squatter {
public:
    Squatter(const std::function<std::string()>& prepare, bool bindAsRoot)
    {
        int report[2];
        if (::pipe(report) != 0)
            return;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            RunChild(report[1], prepare, bindAsRoot);
        }
        ::close(report[1]);
        report_ = report[0];
        ready_ = Next() == 'R';
    }
    ~Squatter()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (report_ >= 0)
            ::close(report_);
    }
    bool ready() const { return ready_; }
    const std::string& path() const { return path_; }

    // Messages clients sent the squatter: the sentinel, sent last through
    // the same listener, proves that every earlier one has been counted.
    int Messages()
    {
        if (!SendRaw(path_, kSentinel))
            return -1;
        int messages = 0;
        for (char c; (c = Next()) != 'S';) {
            if (c != 'M')
                return -1;
            ++messages;
        }
        return messages;
    }

private:
    [[noreturn]] static void RunChild(int report, const std::function<std::string()>& prepare, bool bindAsRoot)
    {
        int fd = -1;
        std::string path;
        if (bindAsRoot) {
            path = prepare();
            fd = ListenAt(path);
        }
        if (!BecomeNobody())
            _exit(3);
        if (!bindAsRoot) {
            path = prepare();
            fd = ListenAt(path);
        }
        if (fd < 0 || ::listen(fd, 8) != 0)
            _exit(4);
        // The path goes to the parent after the ready byte.
        const std::string ready = "R" + path + '\n';
        if (::write(report, ready.data(), ready.size()) != static_cast<ssize_t>(ready.size()))
            _exit(5);
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0)
                continue;
            const timeval patience{10, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            ::send(c, "do as I say", 11, MSG_NOSIGNAL);
            char buffer[256];
            for (;;) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                // A client that closes with our greeting unread resets the
                // connection: recv says so once, ahead of the messages still
                // queued, which must be counted all the same.
                if (n < 0 && (errno == ECONNRESET || errno == EINTR))
                    continue;
                if (n <= 0)
                    break;
                const bool sentinel = std::string(buffer, static_cast<size_t>(n)) == kSentinel;
                if (::write(report, sentinel ? "S" : "M", 1) != 1)
                    _exit(6);
            }
            ::close(c);
        }
    }

    char Next()
    {
        pollfd p{report_, POLLIN, 0};
        char c = 0;
        if (report_ < 0 || ::poll(&p, 1, 60000) != 1 || ::read(report_, &c, 1) != 1)
            return 0;
        if (c == 'R') {
            for (char d; ::read(report_, &d, 1) == 1 && d != '\n';)
                path_ += d;
        }
        return c;
    }

    pid_t pid_ = -1;
    int report_ = -1;
    bool ready_ = false;
    std::string path_;
};

// Each row lets nobody get in first, with no XDG_RUNTIME_DIR or with one that
// is not private. Neither end may talk to the squatter: the upgrade service's
// end connects to nothing, the receiver's end either listens in a private
// folder of its own (and serves its own client there, replacing a foreign
// socket in that folder) or, when the folder it would need is someone else's
// or a link, refuses with a reason.
TEST(MessagePipeTest, PipeOfAnotherUserIsNeverTalkedTo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a squatter as another user";
    kstest::TempFolders folders;
    ASSERT_EQ(::chmod(folders.root().c_str(), 0755), 0);
    const std::string uid = std::to_string(::getuid());
    const std::string pipeName = "PipeName_Squat_Test_" + std::to_string(::getpid());
    const std::string temp = folders.path("tmp");
    const std::string runtime = temp + "/ks-runtime-" + uid;
    const std::string shared = folders.path("shared-runtime");

    const struct {
        const char* name;
        const char* xdgRuntime;  // null: unset
        std::function<std::string()> squat;
        bool bindAsRoot;
        const char* refusal;  // the service's end's reason, "" for a plain "no server"
        bool folderRefused;   // the receiver's end refuses the folder (with the same reason)
    } cases[] = {
        {"the shared temp folder's pipe name", nullptr,
         [&] { return "/tmp/" + pipeName + "-" + uid; }, false, "", false},
        {"a runtime folder open to others", shared.c_str(),
         [&] { return shared + "/" + pipeName; }, false, "", false},
        {"the per-user folder, made by another user", nullptr,
         [&] {
             ::mkdir(runtime.c_str(), 0777);
             return runtime + "/" + pipeName;
         },
         false, "belongs to user 65534", true},
        {"the per-user folder, a link to another user's", nullptr,
         [&] {
             ::mkdir((temp + "/theirs").c_str(), 0777);
             ::symlink((temp + "/theirs").c_str(), runtime.c_str());
             return runtime + "/" + pipeName;
         },
         false, "is a symbolic link", true},
        {"a server of another user in our own folder", nullptr,
         [&] { return ks::platform::PipeSocketPath(pipeName); }, true, "runs as user 65534", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(temp);
        std::filesystem::remove_all(shared);
        ASSERT_EQ(::mkdir(temp.c_str(), 01777), 0);
        ASSERT_EQ(::chmod(temp.c_str(), 01777), 0);
        ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        kstest::ScopedEnv tmpdir("TMPDIR", temp.c_str());
        kstest::ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdgRuntime);

        Squatter squatter(c.squat, c.bindAsRoot);
        ASSERT_TRUE(squatter.ready());

        // The upgrade service's end, which may well start first.
        std::string refusal;
        int err = 0;
        std::unique_ptr<ks::platform::PipeConnection> service = ks::platform::ConnectPipe(pipeName, &err, &refusal);
        if (service)
            service->Write("check for updates");
        EXPECT_EQ(service, nullptr);
        service.reset();
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        EXPECT_EQ(squatter.Messages(), 0) << "the squatter was talked to";

        // The receiver's end.
        ks::platform::PipeListener receiver;
        const bool made = receiver.Create(pipeName, &err);
        if (c.folderRefused) {
            EXPECT_FALSE(made);
            EXPECT_EQ(err, EACCES);
            EXPECT_TRUE(kstest::LogContains("not created: no private runtime folder: " + runtime + " " + c.refusal));
            EXPECT_TRUE(ks::platform::PipeSocketPath(pipeName).empty());
        } else {
            ASSERT_TRUE(made);
            ASSERT_EQ(receiver.path(), runtime + "/" + pipeName);
            struct stat st {};
            ASSERT_EQ(::lstat(runtime.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_EQ(st.st_uid, ::getuid());
            service = ks::platform::ConnectPipe(pipeName);
            ASSERT_NE(service, nullptr);
            std::unique_ptr<ks::platform::PipeConnection> served = receiver.Accept();
            ASSERT_NE(served, nullptr);
            ASSERT_EQ(served->Write("hello from the receiver"), PipeIo::Ok);
            std::string message;
            ASSERT_TRUE(service->WaitReadable(60000));
            ASSERT_EQ(service->Read(&message), PipeIo::Ok);
            EXPECT_EQ(message, "hello from the receiver");
        }
        ::unlink(("/tmp/" + pipeName + "-" + uid).c_str());
    }
}

// A peer that sends its last message and hangs up while ours is still unread
// resets the connection; its message is delivered before the end is.
TEST(MessagePipeTest, LastMessageOfAPeerThatHangsUpIsRead)
{
    kstest::TempFolders folders;
    const std::string runtime = folders.path("hang-up-runtime");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    kstest::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.c_str());
    ks::platform::PipeListener receiver;
    ASSERT_TRUE(receiver.Create("PipeName_HangUp_Test"));
    std::unique_ptr<ks::platform::PipeConnection> service = ks::platform::ConnectPipe("PipeName_HangUp_Test");
    ASSERT_NE(service, nullptr);
    std::unique_ptr<ks::platform::PipeConnection> served = receiver.Accept();
    ASSERT_NE(served, nullptr);
    ASSERT_EQ(served->Write("heartbeat"), PipeIo::Ok);
    ASSERT_EQ(service->Write("update ready"), PipeIo::Ok);
    service.reset();

    std::string message;
    ASSERT_TRUE(served->WaitReadable(60000));
    EXPECT_EQ(served->Read(&message), PipeIo::Ok);
    EXPECT_EQ(message, "update ready");
    EXPECT_EQ(served->Read(&message), PipeIo::Closed);
}

}  // namespace
