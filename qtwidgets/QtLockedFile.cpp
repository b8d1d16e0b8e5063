/*
 * Puts the platform's whole-file lock on a QFile and keeps the mode held in m_lockMode, so
 * isLocked and lockMode answer from memory without asking the system. lock and unlock work on the
 * open handle, so open must succeed first.
 */
#include "qtwidgets/QtLockedFile.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>

#include "platform/instance/InstanceLock.h"

namespace QtLP_Private {

QtLockedFile::QtLockedFile() = default;

QtLockedFile::QtLockedFile(const QString& name) : QFile(name) {}

QtLockedFile::~QtLockedFile()
{
    // The handle is still valid here, as the QFile base is destroyed only after this body. A file
    // that is not open is skipped, which spares it unlock's warning.
    if (isOpen())
        unlock();
}

bool QtLockedFile::open(OpenMode mode)
{
    if (mode & QIODevice::Truncate) {
        qWarning("QtLockedFile::open(): Truncate mode not allowed.");
        return false;
    }
    return QFile::open(mode);
}

bool QtLockedFile::isLocked() const
{
    return m_lockMode != NoLock;
}

QtLockedFile::LockMode QtLockedFile::lockMode() const
{
    return m_lockMode;
}

bool QtLockedFile::lock(LockMode mode, bool block)
{
    if (!isOpen()) {
        qWarning("QtLockedFile::lock(): file is not opened");
        return false;
    }
    if (mode == NoLock)
        return unlock();
    if (mode == m_lockMode)
        return true;
    // The old lock goes before the new one is requested, so a read lock is already given up when a
    // contested write lock is refused.
    if (m_lockMode != NoLock)
        unlock();
    const auto platformMode =
        mode == WriteLock ? ks::platform::FileLockMode::Write : ks::platform::FileLockMode::Read;
    if (!ks::platform::LockWholeFile(handle(), platformMode, block)) {
        // A non-waiting request reports a conflicting holder with these two codes, an ordinary
        // answer that needs no warning.
        if (errno != EAGAIN && errno != EACCES)
            qWarning("QtLockedFile::lock(): fcntl: %s", std::strerror(errno));
        return false;
    }
    m_lockMode = mode;
    return true;
}

bool QtLockedFile::unlock()
{
    if (!isOpen()) {
        qWarning("QtLockedFile::unlock(): file is not opened");
        return false;
    }
    if (!isLocked())
        return true;
    if (!ks::platform::LockWholeFile(handle(), ks::platform::FileLockMode::None, true)) {
        qWarning("QtLockedFile::unlock(): fcntl: %s", std::strerror(errno));
        return false;
    }
    m_lockMode = NoLock;
    return true;
}

}  // namespace QtLP_Private
