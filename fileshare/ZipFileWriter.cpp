#include "fileshare/ZipFileWriter.h"

#include <exception>

#include "fileshare/IncomingFile.h"
#include "fileshare/zipper/Unzipper.h"
#include "platform/log/Logger.h"

ZipFileWriter::ZipFileWriter(uint64_t expectedBytes, const std::string& md5) : m_md5(md5), m_expected(expectedBytes)
{
}

// The archive is only a carrier: an unfinished one is removed with m_file.
ZipFileWriter::~ZipFileWriter() = default;

uint64_t ZipFileWriter::GetFileBytes() const { return m_expected; }

bool ZipFileWriter::Open(const std::string& path)
{
    if (m_done) {
        KSLOG(2) << "already received: " << path;
        return false;
    }
    if (!filedrop::IsPlainFileName(filedrop::NameOf(path)))
        return false;
    m_path = path;
    m_folder = filedrop::FolderOf(path);
    m_written = 0;
    m_failed = false;
    m_file = std::make_unique<filedrop::IncomingFile>(m_folder);
    if (!m_file->Create()) {
        m_file.reset();
        return false;
    }
    return true;
}

int ZipFileWriter::Write(const char* data, unsigned int length)
{
    if (!m_file || m_failed || m_done)
        return -1;
    if (length > m_expected - m_written) {
        KSLOG(3) << "more bytes than announced for " << m_path << ": " << m_written << " + " << length << " > "
                 << m_expected;
        m_failed = true;
        m_file->Discard();
        return -1;
    }
    if (!m_file->Write(data, length)) {
        m_failed = true;
        m_file->Discard();
        return -1;
    }
    m_written += length;
    return filedrop::Percentage(m_written, m_expected);
}

bool ZipFileWriter::Finish()
{
    if (!m_file || m_done)
        return false;
    const bool closed = m_file->Close();
    KSLOG(1) << m_path << " unzip to " << m_folder;
    if (m_failed || !closed || m_written != m_expected) {
        KSLOG(3) << "incomplete zip " << m_path << ": " << m_written << " of " << m_expected << " bytes";
        m_file.reset();
        return false;
    }
    bool ok = false;
    try {
        zipper::Unzipper unzipper(m_file->TempPath(), std::string());
        unzipper.extract(m_folder);
        unzipper.close();
        KSLOG(1) << "unzip end " << m_path;
        ok = true;
    } catch (const std::exception& e) {
        KSLOG(1) << "unzip exception " << m_path << ": " << e.what();
    } catch (...) {
        KSLOG(1) << "unzip exception " << m_path;
    }
    m_file.reset();  // the archive itself goes either way
    m_done = ok;
    return ok;
}
