/*
 * Turns a complete upload into a stored file by taking the temporary file from the upload and
 * publishing it.
 */
#include "fileshare/FileWriter.h"

#include "fileshare/IncomingFile.h"
#include "platform/log/Logger.h"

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
    // Set only after publishing, so a failed attempt does not make Open refuse.
    m_done = true;
    return true;
}
