/*
 * Takes the completed upload as a temporary archive, unpacks it into the upload's folder and turns
 * whatever the unzipper throws into a plain false.
 */
#include "fileshare/ZipFileWriter.h"

#include <exception>

#include "fileshare/IncomingFile.h"
#include "fileshare/zipper/Unzipper.h"
#include "platform/log/Logger.h"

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
        // Lets go of the archive before archive.reset() below; after an exception the unzipper's
        // destructor has done so by then.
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
