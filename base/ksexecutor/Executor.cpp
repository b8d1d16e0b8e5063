#include "base/ksexecutor/Executor.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/FootingLog.h"
#include "platform/log/WorkerFaultLog.h"
#include "platform/thread/WorkerThread.h"

namespace ks::v1 {

namespace {

using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
using Clock = std::chrono::steady_clock;

// One Exec from a client thread: queued, then running on the work thread or
// failed because the loop will not run it; exactly one of the two settles
// the promise.
struct PendingCall {
    enum : int { kQueued, kRunning, kFailed };
    std::promise<void> promise;
    std::atomic<int> state{kQueued};
};

// What outlives a moment of the executor: the client calls waiting for the
// work thread, and who owns the thread's "current executor".
struct CallRegistry {
    std::atomic<Executor*> owner{nullptr};
    std::mutex mutex;
    std::set<std::shared_ptr<PendingCall>> pending;  // under mutex
    bool closed = false;                             // under mutex

    // False when the loop will not run it any more.
    bool Add(const std::shared_ptr<PendingCall>& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return false;
        pending.insert(call);
        return true;
    }

    void Remove(const std::shared_ptr<PendingCall>& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.erase(call);
    }

    // Every queued call fails at once; running ones finish normally.
    void Close(const char* why)
    {
        std::set<std::shared_ptr<PendingCall>> calls;
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
            calls.swap(pending);
        }
        for (const auto& call : calls) {
            int expected = PendingCall::kQueued;
            if (call->state.compare_exchange_strong(expected, PendingCall::kFailed))
                call->promise.set_exception(std::make_exception_ptr(std::runtime_error(why)));
        }
    }
};

// Per thread: the executor it works for, and the executors it made, whose
// waiting clients are released when the thread ends without destroying them.
struct WorkThreadState {
    std::weak_ptr<CallRegistry> current;
    std::vector<std::weak_ptr<CallRegistry>> made;
    ~WorkThreadState()
    {
        for (const auto& weak : made) {
            if (auto registry = weak.lock())
                registry->Close("the executor's work thread has ended");
        }
    }
};
thread_local WorkThreadState tWorkThread;

Clock::time_point SaturatedAdd(Clock::time_point now, std::chrono::milliseconds delta)
{
    if (delta.count() > 0 && now > Clock::time_point::max() - delta)
        return Clock::time_point::max();
    if (delta.count() < 0 && now < Clock::time_point::min() - delta)
        return Clock::time_point::min();
    return now + std::chrono::duration_cast<Clock::duration>(delta);
}

class Monitor : private ks::platform::WorkerThread {
public:
    explicit Monitor(std::chrono::milliseconds threshold)
        : WorkerThread(kslog::LogWorkerFault), threshold_(threshold), io_(std::make_shared<asio::io_context>()), guard_(asio::make_work_guard(*io_))
    {
        Start();
    }

    ~Monitor()
    {
        guard_.reset();
        StopAndWake([this] { io_->stop(); });
    }

    // Starts the watch of one run; the run sets the flag when it returns.
    std::shared_ptr<std::atomic<bool>> Watch(const std::string& name)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto timer = std::make_shared<asio::steady_timer>(*io_);
        timer->expires_at(SaturatedAdd(Clock::now(), threshold_));
        const int64_t threshold = threshold_.count();
        timer->async_wait([timer, name, done, threshold](const std::error_code& ec) {
            if (ec && ec != asio::error::operation_aborted) {
                KS_FOOTING_LOG(Loge, "operator ()",
                               fmt::format("Error[{}] when timer async_wait: {}", ec.value(), ec.message()));
                return;
            }
            if (!done->load())
                KS_FOOTING_LOG(Logw, "operator ()", fmt::format("Task from [{}] is not complete in {} ms", name, threshold));
        });
        return done;
    }

private:
    // The watch timers' io thread, until the destructor stops the service.
    void WorkingThread() override
    {
        KS_FOOTING_LOG(Logi, "Run", "Monitor is running...");
        for (;;) {
            try {
                io_->run();
                break;
            } catch (...) {
                // Watch handlers only log; nothing of theirs should end the monitor.
            }
        }
        KS_FOOTING_LOG(Logi, "Run", "Monitor stopped");
    }

    const std::chrono::milliseconds threshold_;
    std::shared_ptr<asio::io_context> io_;
    Guard guard_;
};

}  // namespace

class Executor::Impl {
public:
    Impl(std::chrono::milliseconds threshold)
        : monitor_(threshold),
          io_(std::make_shared<asio::io_context>()),
          guard_(asio::make_work_guard(*io_)),
          workThread_(std::this_thread::get_id()),
          registry_(std::make_shared<CallRegistry>())
    {
    }

    ~Impl()
    {
        guard_.reset();
        io_->stop();
        io_.reset();
        // monitor_ is torn down last, as the member declared first.
    }

    template <typename Function>
    auto WatchedRun(const std::string& name, Function& function) -> decltype(function())
    {
        auto done = monitor_.Watch(name);
        if (!function)
            throw std::bad_function_call();
        if constexpr (std::is_void_v<decltype(function())>) {
            function();
            done->store(true);
        } else {
            auto result = function();
            done->store(true);
            return result;
        }
    }

    void Post(const std::string& name, std::function<void()> function)
    {
        asio::post(*io_, [this, name, function = std::move(function)]() mutable { WatchedRun(name, function); });
    }

    void Exec(const std::string& name, std::function<void()> function)
    {
        if (std::this_thread::get_id() == workThread_) {
            WatchedRun(name, function);
            return;
        }
        auto call = std::make_shared<PendingCall>();
        std::future<void> result = call->promise.get_future();
        if (io_->stopped() || !registry_->Add(call))
            throw std::runtime_error("Exec of [" + name + "] on an executor whose loop no longer runs");
        asio::post(*io_, [this, call, name, function = std::move(function)]() mutable {
            int expected = PendingCall::kQueued;
            if (!call->state.compare_exchange_strong(expected, PendingCall::kRunning))
                return;
            registry_->Remove(call);
            try {
                WatchedRun(name, function);
                call->promise.set_value();
            } catch (...) {
                call->promise.set_exception(std::current_exception());
            }
        });
        result.get();
    }

    void Delay(const std::string& name, std::chrono::milliseconds delay, std::function<void()> function)
    {
        auto timer = std::make_shared<asio::steady_timer>(*io_);
        timer->expires_at(SaturatedAdd(Clock::now(), delay));
        timer->async_wait([this, timer, name, function = std::move(function)](const std::error_code& ec) mutable {
            if (ec) {
                if (ec != asio::error::operation_aborted)
                    KS_FOOTING_LOG(Loge, "operator ()", fmt::format("Timer error {},{}", ec.value(), ec.message()));
                return;
            }
            WatchedRun(name, function);
        });
    }

    void Tick(const std::string& name, std::chrono::milliseconds period, std::function<bool()> function)
    {
        // A timer never set is already due: the first run comes on the next turn.
        auto timer = std::make_shared<asio::steady_timer>(*io_);
        Arm(timer, name, period, std::make_shared<std::function<bool()>>(std::move(function)));
    }

    void Arm(const std::shared_ptr<asio::steady_timer>& timer, const std::string& name,
             std::chrono::milliseconds period, const std::shared_ptr<std::function<bool()>>& function)
    {
        timer->async_wait([this, timer, name, period, function](const std::error_code& ec) {
            if (ec) {
                if (ec != asio::error::operation_aborted)
                    KS_FOOTING_LOG(Loge, "operator ()", fmt::format("Timer error {},{}", ec.value(), ec.message()));
                return;
            }
            if (!WatchedRun(name, *function))
                return;
            timer->expires_at(SaturatedAdd(Clock::now(), period));
            Arm(timer, name, period, function);
        });
    }

    Monitor monitor_;
    std::shared_ptr<asio::io_context> io_;
    Guard guard_;
    const std::thread::id workThread_;
    const std::shared_ptr<CallRegistry> registry_;
};

Executor::Executor() : Executor(std::chrono::milliseconds(30)) {}

Executor::Executor(std::chrono::milliseconds threshold) : impl_(std::make_unique<Impl>(threshold))
{
    impl_->registry_->owner.store(this);
    const std::shared_ptr<CallRegistry> registry = impl_->registry_;
    impl_->Exec("Executor", [registry] {
        tWorkThread.current = registry;
        tWorkThread.made.push_back(registry);
    });
}

Executor::~Executor()
{
    try {
        const std::shared_ptr<CallRegistry> registry = impl_->registry_;
        impl_->Exec("~Executor", [registry] {
            if (tWorkThread.current.lock() == registry)
                tWorkThread.current.reset();
        });
    } catch (...) {
        // Stopped or not driven any more: Current() already ignores a gone owner.
    }
    impl_->registry_->owner.store(nullptr);
    impl_->registry_->Close("the executor is being destroyed");
    impl_.reset();
}

Executor* Executor::Current()
{
    if (auto registry = tWorkThread.current.lock())
        return registry->owner.load();
    return nullptr;
}

void Executor::Post(const std::string& name, std::function<void()> function)
{
    impl_->Post(name, std::move(function));
}

void Executor::Exec(const std::string& name, std::function<void()> function)
{
    impl_->Exec(name, std::move(function));
}

void Executor::Delay(const std::string& name, std::chrono::milliseconds delay, std::function<void()> function)
{
    impl_->Delay(name, delay, std::move(function));
}

void Executor::Tick(const std::string& name, std::chrono::milliseconds period, std::function<bool()> function)
{
    impl_->Tick(name, period, std::move(function));
}

// The driving thread holds the loop while it runs a turn: the task that lets
// another thread's destructor go on is the last thing this object is asked
// for, and the loop still finishes its turn after that task returned.
void Executor::Run()
{
    const std::shared_ptr<asio::io_context> io = impl_->io_;
    io->run();
}

bool Executor::PollOne()
{
    const std::shared_ptr<asio::io_context> io = impl_->io_;
    return io->poll_one() > 0;
}

void Executor::Stop()
{
    impl_->io_->stop();
    impl_->registry_->Close("the executor was stopped");
}

std::thread::id Executor::GetWorkThreadId() const
{
    return impl_->workThread_;
}

}  // namespace ks::v1
