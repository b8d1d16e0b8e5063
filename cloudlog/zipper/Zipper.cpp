#include "cloudlog/zipper/Zipper.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include <zip.h>

#include "platform/fs/FileFacts.h"

namespace zipper {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

constexpr unsigned long kUtf8NameFlag = 1u << 11;
constexpr size_t kChunkBytes = 64 * 1024;

void FillTime(time_t when, zip_fileinfo& info)
{
    std::tm local{};
    localtime_r(&when, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
}

}  // namespace

void Zipper::ZipCloser::operator()(void* zip) const { zipClose(static_cast<zipFile>(zip), nullptr); }

Zipper::Zipper(const std::string& zipPath) : m_zip(zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE)) {}

Zipper::~Zipper() = default;

bool Zipper::add(const std::string& filePath, const std::string& entryName)
{
    if (!m_zip)
        return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(filePath.c_str(), "rb"));
    if (!file)
        return false;
    ks::platform::OpenFileFacts facts;
    if (!ks::platform::FactsOfOpenFile(file.get(), &facts))
        return false;

    zip_fileinfo info{};
    FillTime(facts.modified, info);
    const int zip64 = facts.size >= 0xFFFFFFFFull ? 1 : 0;
    zipFile zip = static_cast<zipFile>(m_zip.get());
    if (zipOpenNewFileInZip4_64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                0, kUtf8NameFlag, zip64) != ZIP_OK)
        return false;
    std::vector<char> buffer(kChunkBytes);
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got > 0 && zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(got)) != ZIP_OK) {
            ok = false;
            break;
        }
        if (got < buffer.size()) {
            ok = std::ferror(file.get()) == 0;
            break;
        }
    }
    // The entry is closed also after a failed read so that the archive stays
    // consistent for the entries that follow.
    if (zipCloseFileInZip(zip) != ZIP_OK)
        ok = false;
    return ok;
}

bool Zipper::close()
{
    if (!m_zip)
        return false;
    const int result = zipClose(static_cast<zipFile>(m_zip.release()), nullptr);
    return result == ZIP_OK;
}

}  // namespace zipper
