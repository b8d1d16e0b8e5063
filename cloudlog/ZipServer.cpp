#include "cloudlog/ZipServer.h"

#include <filesystem>
#include <system_error>

#include "cloudlog/RunGate.h"
#include "cloudlog/zipper/Zipper.h"

namespace fs = std::filesystem;

ZipServer::ZipServer() = default;

ZipServer::~ZipServer() { Close(); }

bool ZipServer::CreateZipFromDir(const std::string& zipPath, const std::string& dirPath)
{
    m_running = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_zipper = std::make_unique<zipper::Zipper>(zipPath);
        if (!m_zipper->isOpen()) {
            m_zipper.reset();
            return false;
        }
    }
    auto fail = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_zipper.reset();
        return false;
    };

    std::error_code ec;
    fs::recursive_directory_iterator it(dirPath, ec);
    if (ec)
        return fail();
    bool stopped = false;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return fail();
        if (!m_running || !cloudlog::PassRunGate()) {
            stopped = true;
            break;
        }
        // Only regular files: a pipe or socket in the folder would block or
        // fail the read, and folders are walked, not added.
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_zipper) {
            stopped = true;
            break;
        }
        if (!m_zipper->add(it->path().string(), it->path().filename().string())) {
            m_zipper.reset();
            return false;
        }
    }
    if (ec)
        return fail();

    std::lock_guard<std::mutex> lock(m_mutex);
    if (stopped || !m_running || !m_zipper) {
        m_zipper.reset();
        return false;
    }
    const bool closed = m_zipper->close();
    m_zipper.reset();
    return closed;
}

void ZipServer::Close()
{
    m_running = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_zipper) {
        m_zipper->close();
        m_zipper.reset();
    }
}
