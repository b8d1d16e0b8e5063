#include "fileshare/ZipFileWriter.h"

#include <exception>

#include "fileshare/IncomingFile.h"
#include "fileshare/zipper/Unzipper.h"
#include "platform/log/Logger.h"

ZipFileWriter::ZipFileWriter(uint64_t expectedBytes, const std::string& md5)
    : m_md5(md5), m_upload(std::make_unique<filedrop::AnnouncedUpload>(expectedBytes))
{
}

// The archive is only a carrier: an unfinished one is removed with m_upload.
ZipFileWriter::~ZipFileWriter() = default;

uint64_t ZipFileWriter::GetFileBytes() const { return m_upload->ExpectedBytes(); }

bool ZipFileWriter::Open(const std::string& path)
{
    if (m_done) {
        KSLOG(2) << "already received: " << path;
        return false;
    }
    return m_upload->Open(path);
}

int ZipFileWriter::Write(const char* data, unsigned int length)
{
    if (m_done)
        return -1;
    return m_upload->Write(data, length);
}

bool ZipFileWriter::Finish()
{
    if (m_done)
        return false;
    const std::string& path = m_upload->Path();
    const std::string& folder = m_upload->Folder();
    std::unique_ptr<filedrop::IncomingFile> archive = m_upload->TakeComplete("zip");
    if (!archive)
        return false;
    KSLOG(1) << path << " unzip to " << folder;
    bool ok = false;
    try {
        zipper::Unzipper unzipper(archive->TempPath(), std::string());
        unzipper.extract(folder);
        unzipper.close();
        KSLOG(1) << "unzip end " << path;
        ok = true;
    } catch (const std::exception& e) {
        KSLOG(1) << "unzip exception " << path << ": " << e.what();
    } catch (...) {
        KSLOG(1) << "unzip exception " << path;
    }
    archive.reset();  // the archive itself goes either way
    m_done = ok;
    return ok;
}
