#include "fileshare/FileWriter.h"

#include "fileshare/IncomingFile.h"
#include "platform/log/Logger.h"

FileWriter::FileWriter(uint64_t expectedBytes, const std::string& md5) : m_md5(md5), m_expected(expectedBytes) {}

FileWriter::~FileWriter() = default;  // an unfinished temporary file goes with m_file

uint64_t FileWriter::GetFileBytes() const { return m_expected; }

bool FileWriter::Open(const std::string& path)
{
    if (m_done) {
        KSLOG(2) << "already received: " << path;
        return false;
    }
    const std::string name = filedrop::NameOf(path);
    if (!filedrop::IsPlainFileName(name))
        return false;
    m_path = path;
    m_written = 0;
    m_failed = false;
    m_file = std::make_unique<filedrop::IncomingFile>(filedrop::FolderOf(path));
    if (!m_file->Create()) {
        m_file.reset();
        return false;
    }
    return true;
}

int FileWriter::Write(const char* data, unsigned int length)
{
    if (!m_file || m_failed || m_done)
        return -1;
    // Nothing past the announced size is stored; a file announced as empty
    // takes no bytes at all.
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

bool FileWriter::Finish()
{
    if (!m_file || m_done)
        return false;
    const bool closed = m_file->Close();
    if (m_failed || !closed || m_written != m_expected) {
        KSLOG(3) << "incomplete file " << m_path << ": " << m_written << " of " << m_expected << " bytes";
        m_file.reset();
        return false;
    }
    const std::string stored = m_file->Publish(filedrop::NameOf(m_path));
    m_file.reset();
    if (stored.empty())
        return false;
    if (stored != m_path)
        KSLOG(1) << m_path << " exists, stored as " << stored;
    m_done = true;
    return true;
}
