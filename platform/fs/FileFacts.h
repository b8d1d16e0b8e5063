// Facts about files and folders that the C++ library does not tell.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace ks::platform {

// Whether this process may create files in the folder (its own user's and
// groups' rights, as the kernel checks them on a write).
bool CanWriteFolder(const std::string& folder);

struct OpenFileFacts {
    uint64_t size = 0;        // bytes
    std::time_t modified = 0; // last change of the contents
};

// The facts of an open file; false when the system cannot tell.
bool FactsOfOpenFile(std::FILE* file, OpenFileFacts* facts);

// What the system tells of a path itself: a link is not followed.
struct PathFacts {
    bool regularFile = false;
    bool ownedByThisUser = false;  // the process's real user
    unsigned permissions = 0;      // the permission bits (0777 and the like)
};

// False when the path does not exist or cannot be looked at.
bool FactsOfPath(const std::string& path, PathFacts* facts);

// Whether `path`, links followed, is a regular file this process may run.
bool IsRunnableFile(const std::string& path);

}  // namespace ks::platform
