// What the plain and the zip writer share: the announced size, and Open and
// Write on one AnnouncedUpload until the file was received completely, after
// which both refuse. They differ only in Finish, in what they do with the
// complete file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fileshare/IFileWriter.h"
#include "filedrop_export.h"

namespace filedrop {
class AnnouncedUpload;
}

class FILEDROP_EXPORT AnnouncedWriter : public IFileWriter {
public:
    // `md5` is the sender's announced digest, kept for the record.
    AnnouncedWriter(uint64_t expectedBytes, const std::string& md5);
    // An unfinished temporary file goes with m_upload.
    ~AnnouncedWriter() override;
    AnnouncedWriter(const AnnouncedWriter&) = delete;
    AnnouncedWriter& operator=(const AnnouncedWriter&) = delete;

protected:
    uint64_t GetFileBytes() const override;
    bool Open(const std::string& path) override;
    int Write(const char* data, unsigned int length) override;

    std::string m_md5;
    std::unique_ptr<filedrop::AnnouncedUpload> m_upload;
    bool m_done = false;  // received completely: set by Finish
};
