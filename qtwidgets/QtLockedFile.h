// A file with a whole-file lock that decides which instance of the program is
// the primary. The lock belongs to this open file: another QtLockedFile on the
// same path, in this or another process, cannot take a conflicting lock, and
// the system drops the lock when the file is closed or the process ends, also
// by a crash. GUI thread only.
#pragma once

#include <QFile>

#include "widgetry_export.h"

namespace QtLP_Private {

class WIDGETRY_EXPORT QtLockedFile : public QFile {
public:
    enum LockMode { NoLock = 0, ReadLock = 1, WriteLock = 2 };

    QtLockedFile();
    explicit QtLockedFile(const QString& name);
    ~QtLockedFile() override;

    // Refuses Truncate: the file may be the primary's, locked and in use.
    bool open(OpenMode mode) override;
    bool lock(LockMode mode, bool block = true);
    bool unlock();
    bool isLocked() const;
    LockMode lockMode() const;

private:
    LockMode m_lockMode = NoLock;
};

}  // namespace QtLP_Private
