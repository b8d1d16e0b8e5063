/*
 * Runs a call-back periodically by keeping one wait pending in a private io_context that a
 * dedicated thread drives. Start arms the wait and then spawns the thread, and Recyle re-arms it
 * at each expiry. Stop clears the running flag and cancels the wait, which leaves the io_context
 * without work, so Run returns and the thread ends. The flag and the thread id are atomic because
 * both threads use them.
 */
#include "core/TQTimer.h"

#include <atomic>
#include <exception>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/log/Logger.h"

namespace TQUtils {

struct TQTimer::Impl {
    Impl(std::chrono::duration<int64_t, std::milli> p, std::function<void()> cb)
        : timer(io), period(p), callback(std::move(cb))
    {
    }

    boost::asio::io_context io;
    boost::asio::steady_timer timer;  // used on the timer's thread only (cancel is posted there)
    const std::chrono::duration<int64_t, std::milli> period;
    const std::function<void()> callback;
    std::atomic<bool> running{false};
    std::atomic<std::thread::id> threadId{};  // of the running timer thread, for Stop from the call-back
    std::thread thread;                       // controlling thread only
};

TQTimer::TQTimer(std::chrono::duration<int64_t, std::milli> period, std::function<void()> callback)
    : m_impl(std::make_unique<Impl>(period, std::move(callback)))
{
}

TQTimer::~TQTimer()
{
    m_impl->running = false;
    // stop() makes run() return after the handler in progress instead of waiting out the period,
    // so the join below waits for one call-back at most.
    m_impl->io.stop();
    if (m_impl->thread.joinable()) {
        if (m_impl->thread.get_id() == std::this_thread::get_id()) {
            KSLOG(3) << "timer destroyed from its own call-back";
            m_impl->thread.detach();
        } else {
            m_impl->thread.join();
        }
    }
}

bool TQTimer::Start()
{
    if (m_impl->running.load())
        return false;
    // A thread that ended after Stop from its own call-back is collected here.
    if (m_impl->thread.joinable())
        m_impl->thread.join();
    m_impl->running = true;
    // An io_context whose run() has ended for lack of work stays stopped; without restart() the
    // new thread's run() would return at once.
    m_impl->io.restart();
    // The wait is queued before the thread exists, so run() finds work and the timer is not yet
    // shared between threads.
    m_impl->timer.expires_after(m_impl->period);
    m_impl->timer.async_wait(
        [this](const boost::system::error_code& ec) { Recyle(ec == boost::asio::error::operation_aborted); });
    m_impl->thread = std::thread([this] { Run(); });
    return true;
}

void TQTimer::Stop()
{
    if (m_impl->running.exchange(false)) {
        // The timer object is not thread-safe: cancel it on its own thread.
        boost::asio::post(m_impl->io, [impl = m_impl.get()] { impl->timer.cancel(); });
    }
    // A thread cannot join itself; after a Stop from the call-back, the next Start or the
    // destructor collects the thread.
    if (m_impl->threadId.load() == std::this_thread::get_id())
        return;
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

bool TQTimer::IsRunning() const { return m_impl->running.load(); }

std::chrono::duration<int64_t, std::milli> TQTimer::Period() const { return m_impl->period; }

void TQTimer::Run()
{
    m_impl->threadId = std::this_thread::get_id();
    try {
        m_impl->io.run();
    } catch (const std::exception& e) {
        KSLOG(3) << "timer service failed: " << e.what();
    }
    m_impl->threadId = std::thread::id();
    m_impl->running = false;
}

void TQTimer::Recyle(bool cancelled)
{
    // Cancelling cannot recall an expiry that is already queued: it arrives without an error, and
    // only the running flag keeps its call-back from firing after Stop.
    if (cancelled || !m_impl->running.load())
        return;
    m_impl->timer.expires_after(m_impl->period);
    m_impl->timer.async_wait(
        [this](const boost::system::error_code& ec) { Recyle(ec == boost::asio::error::operation_aborted); });
    try {
        if (m_impl->callback)
            m_impl->callback();
    } catch (const std::exception& e) {
        KSLOG(3) << "timer call-back failed: " << e.what();
    } catch (...) {
        KSLOG(3) << "timer call-back failed";
    }
}

}  // namespace TQUtils
