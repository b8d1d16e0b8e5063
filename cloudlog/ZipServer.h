// The log zip writer: every file below a folder, however deep, enters one
// archive under its bare file name (the support tools read the zip flat).
//
// Threads: CreateZipFromDir runs on the upload worker thread; Close may be
// called from any thread while it runs and makes the walk stop adding files.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "cloudbin_export.h"

namespace zipper {
class Zipper;
}

class CLOUDBIN_EXPORT ZipServer {
public:
    ZipServer();
    ~ZipServer();
    ZipServer(const ZipServer&) = delete;
    ZipServer& operator=(const ZipServer&) = delete;

    // Writes a new archive at zipPath from the regular files below dirPath.
    // True when every file was added and the archive closed; false when the
    // archive could not be made, the folder could not be walked, a file could
    // not be added, or Close stopped the walk (the archive is then partial).
    bool CreateZipFromDir(const std::string& zipPath, const std::string& dirPath);
    // Stops a walk in progress and closes an open archive.
    void Close();

private:
    std::mutex m_mutex;                       // guards m_zipper
    std::unique_ptr<zipper::Zipper> m_zipper;  // the open archive, none when closed
    std::atomic<bool> m_running{false};
};
