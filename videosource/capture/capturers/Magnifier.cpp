#include "videosource/capture/capturers/Magnifier.h"

#include <stdexcept>

#include "videosource/capture/Log.h"

namespace videosource {

namespace {
// The system's answer for an interface that is not there (ERROR_NOT_SUPPORTED).
constexpr int kErrorNotSupported = 50;

std::atomic<bool> g_in_use{false};
}  // namespace

class MagnifierImpl {
public:
    bool Init()
    {
        VS_LOGE("Init", "Error({}) when MagInitialize", kErrorNotSupported);
        return false;
    }
    float scale_ = 1.0f;
};

Magnifier::Magnifier() : WorkerThread(LogWorkerFault)
{
    if (!Start())
        throw std::runtime_error("the magnifier thread cannot be started");  // the base has logged why
}

Magnifier::~Magnifier()
{
    try {
        RunTask([this] { impl_.reset(); });
    } catch (...) {
        // the host is going away whatever the task did
    }
    StopAndWake([this] {
        std::lock_guard<std::mutex> lock(mutex_);
        cv_.notify_all();
    });
}

std::shared_ptr<Magnifier> Magnifier::GetInstance()
{
    static std::shared_ptr<Magnifier> host = [] {
        std::shared_ptr<Magnifier> made(new Magnifier);
        if (!made->Init())
            made.reset();  // no later call tries again
        return made;
    }();
    if (g_in_use.exchange(true))
        return nullptr;
    if (!host) {
        g_in_use = false;
        return nullptr;
    }
    return std::shared_ptr<Magnifier>(host.get(), [](Magnifier*) { g_in_use = false; });
}

bool Magnifier::Init()
{
    bool ok = false;
    RunTask([this, &ok] {
        impl_ = std::make_unique<MagnifierImpl>();
        ok = impl_->Init();
    });
    return ok;
}

bool Magnifier::Capture(int32_t, int32_t, int32_t, int32_t, std::shared_ptr<VectorPixmap>)
{
    return false;  // never reached: a host exists only after a successful Init
}

void Magnifier::SetExcludedWindows(const std::vector<uint32_t>&) {}

void Magnifier::SetCaptureCursorEnabled(bool) {}

void Magnifier::RunTask(std::function<void()> task)
{
    std::packaged_task<void()> packaged(std::move(task));
    std::future<void> done = packaged.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(packaged));
    }
    cv_.notify_all();
    done.get();
}

void Magnifier::WorkingThread()
{
    SetCurrentThreadName("Magnifier");
    while (m_running) {
        std::packaged_task<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return !tasks_.empty() || !m_running; });
            if (!m_running)
                break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace videosource
