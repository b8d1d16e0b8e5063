#include "projection/StreamSource.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The sources whose calls are in progress on this thread, innermost last.
thread_local std::vector<const StreamSource*> t_running;

}  // namespace

StreamSource::StreamSource(std::string uuid, std::function<void()> requestKeyFrame)
    : m_uuid(std::move(uuid)), m_requestKeyFrame(std::move(requestKeyFrame))
{
}

void StreamSource::RequestKeyFrame()
{
    if (m_requestKeyFrame)
        Run(m_requestKeyFrame);
}

bool StreamSource::Run(const std::function<void()>& call)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ended)
            return false;
        ++m_calls;
    }
    t_running.push_back(this);
    struct Done {
        StreamSource* source;
        ~Done()
        {
            t_running.pop_back();
            std::lock_guard<std::mutex> lock(source->m_mutex);
            --source->m_calls;
            source->m_idle.notify_all();
        }
    } done{this};
    call();
    return true;
}

void StreamSource::End()
{
    // This thread's own calls into the owner (the owner ends the source
    // from inside one) finish after this returns.
    const int own = static_cast<int>(std::count(t_running.begin(), t_running.end(), this));
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ended = true;
    m_idle.wait(lock, [&] { return m_calls <= own; });
}
