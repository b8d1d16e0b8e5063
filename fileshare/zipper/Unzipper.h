// Unpacking of zip archives a sender uploads, over minizip.
//
// The archive comes from any host on the network, so it is checked before
// anything is written: every entry must stay below the destination (no
// absolute names, drive letters or ".." steps; "\" counts as a separator, as
// Windows zippers write it), no entry may be a link, and the entry count and
// the total unpacked size are capped. Unpacked files never replace existing
// ones; they get "name (1).ext" and so on. When anything fails, what this
// archive had already unpacked is removed again, so a refused archive leaves
// nothing behind. Failures are thrown as std::runtime_error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zipper {

class Unzipper {
public:
    // The classic zip directory counts entries in 16 bits; a sender's archive
    // with more is not a file share.
    static constexpr uint64_t kMaxEntries = 65535;
    // Unpacked size allowed: the archive's own size times this ratio, and at
    // least kMinUnpackedBytes. Documents, photos and logs stay well below the
    // ratio; a zip bomb does not.
    static constexpr uint64_t kMaxRatio = 100;
    static constexpr uint64_t kMinUnpackedBytes = 256ull * 1024 * 1024;

    // Opens the archive at `zipPath`; throws when it is missing or damaged.
    // An empty password reads entries that are not encrypted.
    Unzipper(const std::string& zipPath, const std::string& password = std::string());
    ~Unzipper();
    Unzipper(const Unzipper&) = delete;
    Unzipper& operator=(const Unzipper&) = delete;

    // Unpacks every entry below `destination` (an existing folder). Returns
    // true; throws on any refusal or failure, after removing what it wrote.
    bool extract(const std::string& destination);
    void close();

private:
    std::string m_path;
    std::string m_password;
    uint64_t m_archiveBytes = 0;
    struct ZipCloser {
        void operator()(void* zip) const;  // unzClose
    };
    std::unique_ptr<void, ZipCloser> m_zip;  // the open unzFile; empty after close()
};

}  // namespace zipper
