#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fileshare/IFileWriter.h"
#include "filedrop_export.h"

namespace filedrop {
class AnnouncedUpload;
}

// Stores one plain file. The bytes go to a hidden temporary file beside the
// target; Finish moves it to the announced name, or to "name (1).ext" and so
// on when that name is taken, so nothing already in the folder is replaced
// and an incomplete file never carries the announced name.
class FILEDROP_EXPORT FileWriter : public IFileWriter {
public:
    // `md5` is the sender's announced digest, kept for the record.
    FileWriter(uint64_t expectedBytes, const std::string& md5);
    ~FileWriter() override;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

private:
    uint64_t GetFileBytes() const override;
    bool Open(const std::string& path) override;
    int Write(const char* data, unsigned int length) override;
    bool Finish() override;

    std::string m_md5;
    std::unique_ptr<filedrop::AnnouncedUpload> m_upload;
    bool m_done = false;
};
