// Single instance: the lock decides the primary, messages reach it over the
// local socket in the user's private runtime folder, hostile or broken peers
// get nothing delivered, and a dead primary's leftovers do not block the next.
#include <QCoreApplication>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "qtwidgets/QtLocalPeer.h"
#include "tests/support/TestSupport.h"

namespace {

const QString kAppId = QStringLiteral("/opt/ks/KavroShare");

// Runs `work` on another thread while this (GUI) thread delivers events, as
// a second process would while the primary's event loop runs.
void WhileServing(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    worker.join();
    QCoreApplication::processEvents();
}

bool SendFromSecondInstance(const QString& message)
{
    bool sent = false;
    WhileServing([&] {
        QtLocalPeer second(nullptr, kAppId);
        sent = second.sendMessage(message, 5000);
    });
    return sent;
}

// Writes raw bytes to the primary's socket and closes, as a broken peer does.
void RawPeer(const QString& path, const std::string& bytes)
{
    WhileServing([&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = path.toUtf8();
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.constData());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            (void)!::write(fd, bytes.data(), bytes.size());
        ::close(fd);
    });
}

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(path.toUtf8().constData(), &st) == 0 ? st.st_mode : 0;
}

TEST(QtLocalPeer, FirstIsPrimaryLaterOnesAreClientsInThePrivateFolder)
{
    kstest::TempFolders folders;
    QtLocalPeer first(nullptr, kAppId);
    QtLocalPeer second(nullptr, kAppId);
    QtLocalPeer otherProgram(nullptr, QStringLiteral("/opt/other/Viewer"));
    EXPECT_FALSE(first.isClient());
    EXPECT_FALSE(first.isClient());  // asking again keeps it primary
    EXPECT_TRUE(second.isClient());
    EXPECT_FALSE(otherProgram.isClient());

    const QString runtime = QString::fromStdString(folders.path("runtime"));
    EXPECT_TRUE(first.socketPath().startsWith(runtime + "/singleapp-")) << first.socketPath().toStdString();
    EXPECT_EQ(first.lockFilePath(), first.socketPath() + "-lockfile");
    // Only the user may reach the socket or touch the lock.
    EXPECT_TRUE(S_ISSOCK(ModeOf(first.socketPath())));
    EXPECT_EQ(ModeOf(first.socketPath()) & 077, 0u);
    EXPECT_EQ(ModeOf(first.lockFilePath()) & 077, 0u);
}

TEST(QtLocalPeer, SocketNameKeepsOnlyTheLettersOfTheId)
{
    kstest::TempFolders folders;
    QtLocalPeer peer(nullptr, QStringLiteral("app2-x.exe"));
    const QString name = peer.socketPath().section('/', -1);
    const QByteArray id = QByteArrayLiteral("app2-x.exe");
    const QString expected = QStringLiteral("singleapp-appxexe-%1-%2")
                                 .arg(qChecksum(id.constData(), static_cast<uint>(id.size())), 0, 16)
                                 .arg(::getuid(), 0, 16);
    EXPECT_EQ(name, expected);
}

TEST(QtLocalPeer, MessagesReachThePrimaryWhole)
{
    kstest::TempFolders folders;
    QtLocalPeer primary(nullptr, kAppId);
    ASSERT_FALSE(primary.isClient());
    QSignalSpy received(&primary, &QtLocalPeer::messageReceived);
    const QString cases[] = {QStringLiteral("running"), QStringLiteral("filetransfer"), QString(),
                             QStringLiteral("Größe \u2713"), QString(4000, QLatin1Char('x'))};
    for (const QString& message : cases) {
        received.clear();
        EXPECT_TRUE(SendFromSecondInstance(message)) << message.left(20).toStdString();
        ASSERT_EQ(received.count(), 1);
        EXPECT_EQ(received.first().at(0).toString(), message);
    }
    // The primary does not send to itself.
    EXPECT_FALSE(primary.sendMessage(QStringLiteral("running"), 1000));
}

TEST(QtLocalPeer, BrokenOrHostilePeersDeliverNothing)
{
    kstest::TempFolders folders;
    QtLocalPeer primary(nullptr, kAppId);
    ASSERT_FALSE(primary.isClient());
    QSignalSpy received(&primary, &QtLocalPeer::messageReceived);
    const std::string cases[] = {
        std::string("\xff\xff\xff\xff", 4) + "running",  // length far above the cap
        std::string("\x00\x01\x00\x01", 4) + "x",        // 65537 bytes: just above it
        std::string("\x00\x00\x00\x0a", 4) + "run",      // cut short
        std::string("\x00\x00", 2),                      // not even a length
        std::string(),                                   // connects and leaves
    };
    for (const std::string& bytes : cases)
        RawPeer(primary.socketPath(), bytes);
    EXPECT_EQ(received.count(), 0);
    // The primary still serves a proper instance afterwards.
    EXPECT_TRUE(SendFromSecondInstance(QStringLiteral("running")));
    EXPECT_EQ(received.count(), 1);
}

TEST(QtLocalPeer, ADeadPrimaryLeavesNothingThatBlocksTheNext)
{
    kstest::TempFolders folders;
    QString socketPath;
    {
        QtLocalPeer gone(nullptr, kAppId);
        ASSERT_FALSE(gone.isClient());
        socketPath = gone.socketPath();
    }
    // A primary that crashed leaves its socket file behind; its lock went
    // with its process.
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.toUtf8().constData());
        ::unlink(addr.sun_path);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    QtLocalPeer next(nullptr, kAppId);
    EXPECT_FALSE(next.isClient());
    QSignalSpy received(&next, &QtLocalPeer::messageReceived);
    EXPECT_TRUE(SendFromSecondInstance(QStringLiteral("filetransfer")));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.first().at(0).toString(), QStringLiteral("filetransfer"));
}

TEST(QtLocalPeer, NoPrimaryReachableIsAFailedSend)
{
    kstest::TempFolders folders;
    // Someone holds the lock but never listens (a primary whose listen failed).
    QtLP_Private::QtLockedFile lock;
    QtLocalPeer probe(nullptr, kAppId);
    lock.setFileName(probe.lockFilePath());
    ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
    ASSERT_TRUE(lock.lock(QtLP_Private::QtLockedFile::WriteLock, false));
    EXPECT_TRUE(probe.isClient());
    EXPECT_FALSE(probe.sendMessage(QStringLiteral("running"), 400));
    EXPECT_FALSE(lock.open(QIODevice::ReadWrite | QIODevice::Truncate));
}

}  // namespace
