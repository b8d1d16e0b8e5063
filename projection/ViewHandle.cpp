#include "projection/ViewHandle.h"

bool ViewHandle::With(const std::function<void(MainWindow&)>& use)
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (!m_window)
        return false;
    use(*m_window);
    return true;
}

bool ViewHandle::HasWindow()
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_window != nullptr;
}

void ViewHandle::FeedVideo(const char* data, int length)
{
    if (data && length > 0)
        m_stream->Feed(reinterpret_cast<const uint8_t*>(data), size_t(length));
}

void ViewHandle::Attach(MainWindow* window)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_window = window;
}

void ViewHandle::Detach(MainWindow* window)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    if (m_window == window)
        m_window = nullptr;
}
