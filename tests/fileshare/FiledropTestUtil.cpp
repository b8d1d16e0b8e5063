/*
 * Builds the archives, folder listings and byte patterns that the file share tests compare
 * against. Entry names go to minizip as given, so an archive can hold paths a normal packer would
 * not write. The functions share no state.
 */
#include "tests/fileshare/FiledropTestUtil.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include <zip.h>

namespace filedroptest {

bool MakeZip(const std::string& path, const std::vector<ZipItem>& items)
{
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    bool ok = true;
    for (const auto& item : items) {
        zip_fileinfo info{};
        uLong versionMadeBy = 20;
        if (item.symlink) {
            versionMadeBy = (3u << 8) | 20;  // made on Unix: the mode sits in the external attributes
            // The upper 16 bits hold the Unix mode; the link target is written as the entry's
            // ordinary data.
            info.external_fa = static_cast<uLong>(S_IFLNK | 0777) << 16;
        }
        // The empty check must come first, since back() on an empty string is undefined.
        const int level = item.name.empty() || item.name.back() == '/' ? 0 : 1;
        ok = zipOpenNewFileInZip4_64(zf, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                     versionMadeBy, 0, item.zeroBytes > 0xffffffffu ? 1 : 0) == ZIP_OK;
        if (!ok)
            break;
        if (item.zeroBytes) {
            // One 1 MiB block is reused, so 300 MiB takes 300 writes and little memory.
            const std::string zeros(1 << 20, '\0');
            for (uint64_t left = item.zeroBytes; ok && left;) {
                const unsigned n = static_cast<unsigned>(left < zeros.size() ? left : zeros.size());
                ok = zipWriteInFileInZip(zf, zeros.data(), n) == ZIP_OK;
                left -= n;
            }
        } else if (!item.content.empty()) {
            ok = zipWriteInFileInZip(zf, item.content.data(), static_cast<unsigned>(item.content.size())) == ZIP_OK;
        }
        // The close call stands before ok so that it runs even after a failed write.
        ok = zipCloseFileInZip(zf) == ZIP_OK && ok;
        if (!ok)
            break;
    }
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

std::set<std::string> ListTree(const std::string& root)
{
    std::set<std::string> out;
    std::error_code ec;
    // An error ends the walk without throwing, so a missing root looks like an empty folder.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.insert(std::filesystem::relative(it->path(), root).string());
    return out;
}

std::string Bytes(size_t n, char seed)
{
    std::string s(n, '\0');
    // Since 7 * 256 is a multiple of 256, the pattern would repeat every 256 bytes without i >> 8;
    // with it, byte 256 is seed + 1.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i * 7 + (i >> 8));
    return s;
}

}  // namespace filedroptest
