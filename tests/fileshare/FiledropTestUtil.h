// Helpers shared by the file share tests: folder listings and zip archives
// built with minizip, entry by entry, so hostile names and links can be made.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace filedroptest {

struct ZipItem {
    std::string name;
    std::string content;
    bool symlink = false;        // a Unix link entry whose target is `content`
    uint64_t zeroBytes = 0;      // when set: that many zero bytes instead of `content`
};

// Writes an archive at `path`; false when minizip refused.
bool MakeZip(const std::string& path, const std::vector<ZipItem>& items);

// Every file and folder below `root`, as paths relative to it ("a", "a/b.txt").
std::set<std::string> ListTree(const std::string& root);

std::string Bytes(size_t n, char seed);

}  // namespace filedroptest
