#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fileshare/IFileWriter.h"
#include "filedrop_export.h"

namespace filedrop {
class IncomingFile;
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
    std::string m_path;    // the zip's path as asked for in Open
    std::string m_folder;  // where it unpacks: the folder part of m_path, or "."
    std::unique_ptr<filedrop::IncomingFile> m_file;
    uint64_t m_written = 0;
    uint64_t m_expected = 0;
    bool m_failed = false;
    bool m_done = false;
};
