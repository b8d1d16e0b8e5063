/*
 * Lends the window to callers under a shared lock, while attaching and detaching take the lock
 * exclusively.
 */
#include "projection/ViewHandle.h"

bool StreamHandle::WithWindow(const std::function<void(StreamWindow&)>& use)
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (!m_window)
        return false;
    use(*m_window);
    return true;
}

bool StreamHandle::HasWindow()
{
    // Only a snapshot: the window may detach once the lock is released.
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_window != nullptr;
}

void StreamHandle::FeedVideo(const char* data, int length)
{
    // Needs no lock, since m_stream is const and never replaced.
    if (data && length > 0)
        m_stream->Feed(reinterpret_cast<const uint8_t*>(data), size_t(length));
}

void StreamHandle::Attach(StreamWindow* window)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_window = window;
}

void StreamHandle::Detach(StreamWindow* window)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    // A window that has already been replaced must not clear its successor.
    if (m_window == window)
        m_window = nullptr;
}
