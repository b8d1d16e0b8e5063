#include "fileshare/zipper/Unzipper.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

#include <unzip.h>

#include "fileshare/IncomingFile.h"
#include "platform/fs_downloads/DownloadsFolder.h"
#include "platform/log/Logger.h"

namespace zipper {
namespace {

constexpr size_t kReadBytes = 64 * 1024;
// "version made by" host system of an archive written on Unix; only there do
// the upper 16 bits of the external attributes carry a file mode.
constexpr unsigned kHostUnix = 3;
// The file type bits of a Unix mode as archives made on Unix store it, and
// the type of a symbolic link.
constexpr unsigned kUnixFileType = 0170000;
constexpr unsigned kUnixLink = 0120000;

struct Entry {
    std::vector<std::string> components;  // below the destination
    bool folder = false;
    uint64_t bytes = 0;                   // unpacked size the directory announces
    unz64_file_pos position{};
};

[[noreturn]] void Fail(const std::string& why) { throw std::runtime_error(why); }

// Splits an entry name into the components it names below the destination,
// refusing every form that would leave it.
std::vector<std::string> SafeComponents(std::string name)
{
    for (char& c : name) {
        if (c == '\\')
            c = '/';
    }
    if (!name.empty() && name.front() == '/')
        Fail("absolute entry name: " + name);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            Fail("entry leaves the folder: " + name);
        if (parts.empty() && part.size() == 2 && part[1] == ':')
            Fail("entry names a drive: " + name);
        if (!filedrop::IsPlainFileName(part))
            Fail("entry name not allowed: " + name);
        parts.push_back(std::move(part));
    }
    return parts;
}

// What one extract() created, removed again when it fails.
class Rollback {
public:
    ~Rollback()
    {
        if (m_keep)
            return;
        for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
            std::remove(it->c_str());
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) {
            std::error_code ec;
            std::filesystem::remove(*it, ec);  // only when empty
        }
    }
    void File(std::string path) { m_files.push_back(std::move(path)); }
    void Folder(std::string path) { m_folders.push_back(std::move(path)); }
    void Keep() { m_keep = true; }

private:
    std::vector<std::string> m_files;
    std::vector<std::string> m_folders;
    bool m_keep = false;
};

}  // namespace

void Unzipper::ZipCloser::operator()(void* zip) const { unzClose(static_cast<unzFile>(zip)); }

Unzipper::Unzipper(const std::string& zipPath, const std::string& password) : m_path(zipPath), m_password(password)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(zipPath, ec);
    if (ec)
        Fail("cannot read " + zipPath);
    m_archiveBytes = size;
    m_zip.reset(unzOpen64(zipPath.c_str()));
    if (!m_zip)
        Fail("not a zip archive: " + zipPath);
}

Unzipper::~Unzipper() = default;

void Unzipper::close() { m_zip.reset(); }

bool Unzipper::extract(const std::string& destination)
{
    unzFile zip = static_cast<unzFile>(m_zip.get());
    if (!zip)
        Fail("archive is closed");

    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK)
        Fail("damaged zip directory");
    if (global.number_entry > kMaxEntries)
        Fail("too many entries: " + std::to_string(global.number_entry));

    // Cap from the archive's real size; the announced entry sizes are checked
    // against it before anything is written, and minizip never inflates an
    // entry past its announced size, so the cap also holds for lying entries.
    uint64_t maxBytes = m_archiveBytes > kMinUnpackedBytes / kMaxRatio ? m_archiveBytes * kMaxRatio : kMinUnpackedBytes;
    if (maxBytes < kMinUnpackedBytes)
        maxBytes = kMinUnpackedBytes;

    // First pass: check every entry, write nothing.
    std::vector<Entry> entries;
    uint64_t total = 0;
    int rc = unzGoToFirstFile(zip);
    while (rc == UNZ_OK) {
        if (entries.size() >= kMaxEntries)
            Fail("too many entries");
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            Fail("damaged entry");
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
            Fail("damaged entry");
        if ((info.version >> 8) == kHostUnix) {
            const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
            if ((mode & kUnixFileType) == kUnixLink)
                Fail("entry is a link: " + name);
        }
        Entry e;
        e.folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        e.components = SafeComponents(name);
        e.bytes = info.uncompressed_size;
        if (e.bytes > maxBytes - total)
            Fail("unpacked size over the limit of " + std::to_string(maxBytes) + " bytes");
        total += e.bytes;
        if (unzGetFilePos64(zip, &e.position) != UNZ_OK)
            Fail("damaged entry");
        if (!e.components.empty())
            entries.push_back(std::move(e));
        rc = unzGoToNextFile(zip);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        Fail("damaged zip directory");

    // Second pass: unpack.
    Rollback rollback;
    std::vector<char> buffer(kReadBytes);
    uint64_t unpacked = 0;
    for (const Entry& e : entries) {
        std::string folder = destination;
        const size_t folderDepth = e.folder ? e.components.size() : e.components.size() - 1;
        for (size_t i = 0; i < folderDepth; ++i) {
            folder += "/" + e.components[i];
            if (ks::platform::IsRealFolder(folder))
                continue;
            std::error_code ec;
            if (!std::filesystem::create_directory(folder, ec) || ec)
                Fail("cannot create folder " + folder);  // also when a file or link has the name
            rollback.Folder(folder);
        }
        if (e.folder)
            continue;

        if (unzGoToFilePos64(zip, &e.position) != UNZ_OK)
            Fail("damaged entry");
        const char* password = m_password.empty() ? nullptr : m_password.c_str();
        if (unzOpenCurrentFilePassword(zip, password) != UNZ_OK)
            Fail("cannot read entry " + e.components.back());
        filedrop::IncomingFile out(folder);
        bool ok = out.Create();
        int n = 0;
        while (ok && (n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
            unpacked += static_cast<uint64_t>(n);
            ok = unpacked <= maxBytes && out.Write(buffer.data(), static_cast<size_t>(n));
        }
        // A wrong checksum shows at close.
        const bool intact = unzCloseCurrentFile(zip) == UNZ_OK;
        if (!ok || n < 0 || !intact || !out.Close())
            Fail("cannot unpack " + e.components.back());
        const std::string stored = out.Publish(e.components.back());
        if (stored.empty())
            Fail("cannot store " + e.components.back());
        rollback.File(stored);
    }
    rollback.Keep();
    return true;
}

}  // namespace zipper
