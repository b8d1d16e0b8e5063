// The list of senders granted touch control, from the main program (which
// grants and withdraws it) to the remote mouse-control daemon (which injects
// only what those senders send).
//
// The list is a file in the user's runtime folder (UserRuntimeFolder():
// $XDG_RUNTIME_DIR, else the private "<temp>/ks-runtime-<uid>"), named
// "Remotd-touch-grants", mode 0600: one dotted IPv4 address per line, nothing
// else. The main program replaces it whole on every change (temporary file in
// the same folder, then rename), so the daemon never reads half a list. A
// missing file means no sender is granted. The daemon trusts the file only
// when it is a regular file of its own user that neither group nor others may
// write; any other file counts as an empty list.
//
// Threads: PublishTouchGrants may run on any thread; concurrent callers must
// serialise themselves (the last rename wins). A TouchGrantReader is used by
// one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace ks::platform {

// More grants than meeting-room senders can ever hold; a longer file is cut.
constexpr size_t kMaxTouchGrants = 256;
// A list file larger than this is not read at all.
constexpr size_t kMaxTouchGrantFileBytes = 64 * 1024;

// Path of the list file; empty when there is no private runtime folder.
std::string TouchGrantsPath();

// Replaces the list with `addresses` (texts that are not dotted IPv4
// addresses are left out). False when the file could not be written.
bool PublishTouchGrants(const std::vector<std::string>& addresses);

class TouchGrantReader {
public:
    // `path` empty: TouchGrantsPath().
    explicit TouchGrantReader(std::string path = std::string());

    // True when `ipv4` is in the list as it is on disk now. The file is read
    // again only when its identity (inode, size, change time) differs from
    // the last read, so a check costs one stat.
    bool IsGranted(const std::string& ipv4);

    // Why the last read gave an empty list although a file was there ("" when
    // it did not): the daemon logs it once.
    const std::string& refusal() const { return refusal_; }

private:
    void Reload();

    std::string path_;
    bool loaded_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    off_t size_ = -1;
    timespec ctime_{};
    std::set<uint32_t> granted_;  // network byte order
    std::string refusal_;
};

}  // namespace ks::platform
