#include "fileshare/FileWriter.h"

#include "fileshare/IncomingFile.h"
#include "platform/log/Logger.h"

FileWriter::FileWriter(uint64_t expectedBytes, const std::string& md5)
    : m_md5(md5), m_upload(std::make_unique<filedrop::AnnouncedUpload>(expectedBytes))
{
}

FileWriter::~FileWriter() = default;  // an unfinished temporary file goes with m_upload

uint64_t FileWriter::GetFileBytes() const { return m_upload->ExpectedBytes(); }

bool FileWriter::Open(const std::string& path)
{
    if (m_done) {
        KSLOG(2) << "already received: " << path;
        return false;
    }
    return m_upload->Open(path);
}

int FileWriter::Write(const char* data, unsigned int length)
{
    if (m_done)
        return -1;
    return m_upload->Write(data, length);
}

bool FileWriter::Finish()
{
    if (m_done)
        return false;
    const std::unique_ptr<filedrop::IncomingFile> file = m_upload->TakeComplete("file");
    if (!file)
        return false;
    const std::string& path = m_upload->Path();
    const std::string stored = file->Publish(filedrop::NameOf(path));
    if (stored.empty())
        return false;
    if (stored != path)
        KSLOG(1) << path << " exists, stored as " << stored;
    m_done = true;
    return true;
}
