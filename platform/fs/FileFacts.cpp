/*
 * Answers each question with a fresh stat, lstat, fstat or access call and keeps nothing between
 * calls. The caller's structures are filled only on success.
 */
#include "platform/fs/FileFacts.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ks::platform {

bool CanWriteFolder(const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; }

bool FactsOfOpenFile(std::FILE* file, OpenFileFacts* facts)
{
    struct stat st {};
    // The sign is checked before the cast, which would turn a negative size into a huge one.
    if (!file || ::fstat(::fileno(file), &st) != 0 || st.st_size < 0)
        return false;
    facts->size = static_cast<uint64_t>(st.st_size);
    facts->modified = st.st_mtime;
    return true;
}

bool FactsOfPath(const std::string& path, PathFacts* facts)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    facts->regularFile = S_ISREG(st.st_mode);
    facts->ownedByThisUser = st.st_uid == ::getuid();
    facts->permissions = static_cast<unsigned>(st.st_mode & 07777);
    return true;
}

bool IsRunnableFile(const std::string& path)
{
    struct stat st {};
    // S_ISREG is needed because X_OK also succeeds on a folder that may be searched.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace ks::platform
