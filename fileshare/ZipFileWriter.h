#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fileshare/IFileWriter.h"
#include "filedrop_export.h"

namespace filedrop {
class AnnouncedUpload;
}

// Receives a zip archive into a hidden temporary file and, once complete,
// unpacks it into the folder of the path it was opened with. The archive
// itself is removed afterwards, whatever the outcome. Unpacking refuses the
// whole archive when an entry names an absolute path, a ".." step or a
// link, or when its entries or their total size exceed the limits of the
// unzipper; nothing then stays behind. Unpacked files never replace
// existing ones (they get "name (1).ext" and so on).
class FILEDROP_EXPORT ZipFileWriter : public IFileWriter {
public:
    // `md5` is the sender's announced digest, kept for the record.
    ZipFileWriter(uint64_t expectedBytes, const std::string& md5);
    ~ZipFileWriter() override;
    ZipFileWriter(const ZipFileWriter&) = delete;
    ZipFileWriter& operator=(const ZipFileWriter&) = delete;

private:
    uint64_t GetFileBytes() const override;
    bool Open(const std::string& path) override;
    int Write(const char* data, unsigned int length) override;
    bool Finish() override;

    std::string m_md5;
    std::unique_ptr<filedrop::AnnouncedUpload> m_upload;
    bool m_done = false;
};
