/*
 * Passes Open and Write on to one upload until a subclass sets m_done, after which a file already
 * stored cannot be opened or written again.
 */
#include "fileshare/AnnouncedWriter.h"

#include "fileshare/IncomingFile.h"
#include "platform/log/Logger.h"

AnnouncedWriter::AnnouncedWriter(uint64_t expectedBytes, const std::string& md5)
    : m_md5(md5), m_upload(std::make_unique<filedrop::AnnouncedUpload>(expectedBytes))
{
}

// Defined here because the header only declares AnnouncedUpload, and unique_ptr needs the whole
// type to delete it.
AnnouncedWriter::~AnnouncedWriter() = default;

uint64_t AnnouncedWriter::GetFileBytes() const { return m_upload->ExpectedBytes(); }

bool AnnouncedWriter::Open(const std::string& path)
{
    if (m_done) {
        KSLOG(2) << "already received: " << path;
        return false;
    }
    return m_upload->Open(path);
}

int AnnouncedWriter::Write(const char* data, unsigned int length)
{
    if (m_done)
        return -1;
    return m_upload->Write(data, length);
}
