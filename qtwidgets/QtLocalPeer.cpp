/*
 * Lets one process per socket name act as the primary and passes messages from later processes to
 * it. The constructor derives the socket name and opens a lock file, and whoever gets the lock in
 * isClient becomes the server. sendMessage writes one length-prefixed frame and waits for the ack,
 * which receiveConnection returns once the whole frame is read and before it emits
 * messageReceived.
 */
#include "qtwidgets/QtLocalPeer.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>
#include <QtEndian>

#include "platform/instance/InstanceLock.h"

const char* QtLocalPeer::ack = "ack";

namespace {
constexpr int kAckBytes = 3;
constexpr int kRetryDelayMs = 250;
constexpr int kHeaderWaitMs = 30000;
constexpr int kBodyWaitMs = 2000;
constexpr int kAckWriteMs = 1000;
}  // namespace

QtLocalPeer::QtLocalPeer(QObject* parent, const QString& appId) : QObject(parent), m_id(appId)
{
    QString prefix = m_id;
    if (m_id.isEmpty()) {
        // Without an id the program's path serves: "/opt/Tools/Viewer" gives the id
        // "/opt/tools/viewer" and the prefix "viewer".
        m_id = QCoreApplication::applicationFilePath().toLower();
        prefix = m_id.section(QLatin1Char('/'), -1);
    }
    // Only letters stay in the readable part, so "app-1" and "app-2" both become "app"; the
    // checksum over the full id is there to tell them apart.
    prefix.remove(QRegularExpression(QStringLiteral("[^a-zA-Z]")));
    const QByteArray idBytes = m_id.toUtf8();
    const quint16 checksum = qChecksum(idBytes.constData(), static_cast<uint>(idBytes.size()));
    // The user id keeps two users' instances apart, as a session id would.
    m_socketName = QStringLiteral("singleapp-") + prefix + QLatin1Char('-') + QString::number(checksum, 16) +
                   QLatin1Char('-') + QString::fromStdString(ks::platform::UserSessionSuffix());

    m_folder = QString::fromStdString(ks::platform::UserRuntimeFolder());
    if (m_folder.isEmpty()) {
        qWarning("QtLocalPeer: no private runtime folder for the single-instance socket");
        m_folder = QDir::tempPath();
    }
    m_server = new QLocalServer(this);
    // Limits access to the socket to the user running the process; it has to be set before listen
    // to take effect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_lockFile.setFileName(lockFilePath());
    if (m_lockFile.open(QIODevice::ReadWrite))
        m_lockFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QtLocalPeer::~QtLocalPeer() = default;

QString QtLocalPeer::applicationId() const
{
    return m_id;
}

QString QtLocalPeer::socketPath() const
{
    return m_folder + QLatin1Char('/') + m_socketName;
}

QString QtLocalPeer::lockFilePath() const
{
    return m_folder + QLatin1Char('/') + m_socketName + QStringLiteral("-lockfile");
}

// More than a query: the first call that gets the lock also starts the server. Later calls return
// early, so listening and connecting happen once.
bool QtLocalPeer::isClient()
{
    if (m_lockFile.isLocked())
        return false;
    // The false asks for the lock without waiting, so a second process learns at once that it is a
    // client.
    if (!m_lockFile.lock(QtLP_Private::QtLockedFile::WriteLock, false))
        return true;
    // We hold the lock, so a socket file left here is a dead primary's.
    QLocalServer::removeServer(socketPath());
    if (!m_server->listen(socketPath()))
        qWarning("QtSingleCoreApplication: listen on local socket failed, %s",
                 qPrintable(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, &QtLocalPeer::receiveConnection);
    return false;
}

bool QtLocalPeer::sendMessage(const QString& message, int timeout)
{
    if (!isClient())
        return false;
    QLocalSocket socket;
    bool connected = false;
    // Two tries, since a primary may hold the lock before it listens. With a timeout of 5000 ms
    // this takes at most about 2500 + 250 + 2500 ms.
    for (int attempt = 0; attempt < 2; ++attempt) {
        socket.connectToServer(socketPath());
        connected = socket.waitForConnected(timeout / 2);
        if (connected || attempt > 0)
            break;
        QThread::msleep(kRetryDelayMs);
    }
    if (!connected)
        return false;
    const QByteArray bytes = message.toUtf8();
    QByteArray frame;
    {
        QDataStream stream(&frame, QIODevice::WriteOnly);
        // writeBytes puts a 4-byte big-endian length before the data: "hi" becomes 00 00 00 02 68
        // 69, the form receiveConnection reads.
        stream.writeBytes(bytes.constData(), static_cast<uint>(bytes.size()));
    }
    socket.write(frame);
    bool ok = socket.waitForBytesWritten(timeout);
    if (ok) {
        // Writing and waiting for the ack each get the full timeout, on top of the time spent
        // connecting.
        ok &= socket.waitForReadyRead(timeout);
        if (ok)
            ok &= socket.read(kAckBytes) == ack;
    }
    return ok;
}

void QtLocalPeer::receiveConnection()
{
    // The unique_ptr closes and deletes the connection on every early return.
    std::unique_ptr<QLocalSocket> socket(m_server->nextPendingConnection());
    if (!socket)
        return;
    if (!ks::platform::LocalPeerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
        qWarning("QtLocalPeer: peer of another user refused");
        return;
    }
    while (socket->bytesAvailable() < static_cast<int>(sizeof(quint32))) {
        if (socket->state() == QLocalSocket::UnconnectedState) {
            qWarning("QtLocalPeer: Peer disconnected");
            return;
        }
        // Bytes may have arrived although the wait reports failure, so the count is checked again
        // before giving up.
        if (!socket->waitForReadyRead(kHeaderWaitMs) && socket->bytesAvailable() < 4 &&
            socket->state() != QLocalSocket::UnconnectedState) {
            qWarning("QtLocalPeer: Message reception failed %s", qPrintable(socket->errorString()));
            return;
        }
    }
    uchar header[4];
    socket->read(reinterpret_cast<char*>(header), sizeof header);
    const quint32 length = qFromBigEndian<quint32>(header);
    // The length comes from the peer: never let it size the buffer unchecked.
    if (length > kMaxMessageBytes) {
        qWarning("QtLocalPeer: Message reception failed: %u bytes announced, at most %u", length,
                 kMaxMessageBytes);
        return;
    }
    // The buffer may start uninitialized because it is used only after all its bytes have been
    // read. A length of 0 skips the loop and delivers an empty message.
    QByteArray bytes(static_cast<int>(length), Qt::Uninitialized);
    qint64 got = 0;
    while (got < length) {
        const qint64 n = socket->read(bytes.data() + got, length - got);
        if (n < 0)
            break;
        got += n;
        // The 2 s limit applies to each wait for more data, not to the message as a whole.
        if (got < length && !socket->waitForReadyRead(kBodyWaitMs))
            break;
    }
    if (got != length) {
        qWarning("QtLocalPeer: Message reception failed %s", qPrintable(socket->errorString()));
        return;
    }
    const QString message = QString::fromUtf8(bytes);
    socket->write(ack, kAckBytes);
    socket->waitForBytesWritten(kAckWriteMs);
    // Gives the sender up to a second to read the ack and close its end first.
    socket->waitForDisconnected(kAckWriteMs);
    // The connection is closed before the slots run, so a slow slot does not hold it open. For the
    // sender, success means the message was received, not that it was acted on.
    socket.reset();
    emit messageReceived(message);
}
