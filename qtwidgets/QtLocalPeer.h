// The local-socket end of the single-instance support. The instance that
// takes the write lock on "<socket name>-lockfile" is the primary and listens
// on the local socket; a later instance of the same program and user is a
// client and can hand the primary a text message, which the primary
// acknowledges with "ack" and re-emits as messageReceived.
//
// Socket and lock file live in the user's private runtime folder
// (ks::platform::UserRuntimeFolder), the socket open to its owner only, and
// the primary talks only to peers of its own user. A message is its UTF-8
// bytes after a 32-bit big-endian length, at most kMaxMessageBytes long.
//
// GUI thread of each process; the primary reads one message at a time,
// blocking, as the peer's connection arrives.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <memory>

#include "qtwidgets/QtLockedFile.h"
#include "widgetry_export.h"

class WIDGETRY_EXPORT QtLocalPeer : public QObject {
    Q_OBJECT
public:
    explicit QtLocalPeer(QObject* parent = nullptr, const QString& appId = QString());
    ~QtLocalPeer() override;

    // True when another instance is the primary. The first call that finds
    // no primary makes this one the primary (lock taken, server listening).
    bool isClient();
    bool sendMessage(const QString& message, int timeout);
    QString applicationId() const;
    // Full path of the local socket, and of the lock file.
    QString socketPath() const;
    QString lockFilePath() const;

    static const char* ack;
    // The largest message the primary reads; the two the program sends,
    // "running" and "filetransfer", are far below it.
    static constexpr quint32 kMaxMessageBytes = 64 * 1024;

signals:
    void messageReceived(const QString& message);

protected slots:
    void receiveConnection();

private:
    QString m_id;
    QString m_socketName;
    QString m_folder;
    QLocalServer* m_server = nullptr;  // child of this peer
    QtLP_Private::QtLockedFile m_lockFile;
};
