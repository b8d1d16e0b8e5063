/*
 * Keeps the pin code on screen up to date. Timer ticks and network changes only set a flag; one
 * worker thread does the generating and posts the result to the application object, so neither
 * source waits for it. m_workMutex guards the flag and m_infoMutex the last network details.
 */
#include "core/PinCodeController.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>

#include <QCoreApplication>
#include <QString>

#include "common/AppState.h"
#include "core/TQTimer.h"
#include "pincode/PinCode.h"
#include "platform/log/Logger.h"
#include "platform/net/Socket.h"
#include "qtwidgets/QtCustomEvent.h"

namespace {

constexpr int kDefaultRefreshMinutes = 10;
// 64 bits wide so that the product with an int of minutes is too: 35792 minutes is 2147520000 ms,
// just beyond a 32-bit int.
constexpr int64_t kMillisecondsPerMinute = 60000;

}  // namespace

PinCodeController::PinCodeController()
{
    Start();
    m_timer = std::make_unique<TQUtils::TQTimer>(
        std::chrono::milliseconds(kDefaultRefreshMinutes * kMillisecondsPerMinute), [this] { RequestRefresh(); });
    m_timer->Start();
}

// Both sources of refresh requests end before the worker they wake is stopped.
PinCodeController::~PinCodeController()
{
    // After this returns AppState neither calls nor is calling us.
    if (m_registered)
        AppState::GetInstance()->UnRegisterNetInfoCallback(
            std::bind(&PinCodeController::OnNetworkInfoCallback, this, std::placeholders::_1));
    m_timer.reset();
    StopAndWake([this] {
        { std::lock_guard<std::mutex> lock(m_workMutex); }
        m_workWake.notify_all();
    });
}

// The flag makes a second call do nothing and tells the destructor whether there is a call-back to
// remove.
void PinCodeController::StartServer()
{
    if (m_registered)
        return;
    m_registered = true;
    AppState::GetInstance()->RegisterNetInfoCallback(
        std::bind(&PinCodeController::OnNetworkInfoCallback, this, std::placeholders::_1));
}

// Replaces the running period and requests no refresh itself.
void PinCodeController::SetPinCodeRefreshTime(int minutes)
{
    if (m_timer)
        m_timer->Stop();
    if (minutes < 1) {
        // -1 is "never"; 0 or another negative value would be a zero or
        // negative period, a tick loop that hammers the pin code service.
        if (minutes != -1)
            KSLOG(2) << "refresh period " << minutes << " min is no period, refresh stopped";
        return;
    }
    m_timer = std::make_unique<TQUtils::TQTimer>(std::chrono::milliseconds(minutes * kMillisecondsPerMinute),
                                                 [this] { RequestRefresh(); });
    m_timer->Start();
}

void PinCodeController::OnNetworkInfoCallback(NetworkInfo info)
{
    KSLOG(1) << "Begin to GeneratePinCode" << ", localIp: " << info.ip << ", localMac: " << info.mac
             << ", NetType: " << info.type << ", NetworkName:" << info.name;
    {
        std::lock_guard<std::mutex> lock(m_infoMutex);
        m_networkInfo = std::move(info);
    }
    RequestRefresh();
}

// A flag, not a counter: three requests during one refresh lead to a single further one.
void PinCodeController::RequestRefresh()
{
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_refreshPending = true;
    }
    m_workWake.notify_one();
}

void PinCodeController::WorkingThread()
{
    std::unique_lock<std::mutex> lock(m_workMutex);
    for (;;) {
        m_workWake.wait(lock, [this] { return m_refreshPending || !m_running; });
        // Stopping comes before a pending refresh, which is then dropped.
        if (!m_running)
            return;
        // Cleared before the work starts, so a request that arrives during the refresh causes
        // another with the newer network details.
        m_refreshPending = false;
        lock.unlock();
        try {
            OnRefreshTimer();
        } catch (const std::exception& e) {
            KSLOG(3) << "pin code refresh failed: " << e.what();
        }
        lock.lock();
    }
}

void PinCodeController::OnRefreshTimer()
{
    // Room for six characters and the terminating zero. Without a network it stays empty, and
    // NotifyToUI then replaces the code on screen with dashes.
    char code[7] = {};
    int32_t type = kNetworkNone;
    std::string ip;
    std::string mac;
    {
        // Copied out so that a network change does not wait on this mutex while the code is
        // generated.
        std::lock_guard<std::mutex> lock(m_infoMutex);
        type = m_networkInfo.type;
        ip = m_networkInfo.ip;
        mac = m_networkInfo.mac;
    }
    if (type != kNetworkNone) {
        const int portIndex = AppState::GetInstance()->GetCmdServerPortIndex();
        // An index of -1 (port not in the list) reads as a large unsigned
        // number, which GeneratePinCode refuses.
        if (!GeneratePinCode(false, ksnet::AddressOfText(ip), static_cast<unsigned int>(portIndex), mac.c_str(), code,
                             nullptr))
            KSLOG(1) << "GeneratePinCode failed.";
    }
    // Whoever reads the log is not in the room: the code stays on the screen.
    KSLOG(1) << "GeneratePinCode is " << (code[0] ? "***" : "");
    NotifyToUI(code);
}

void PinCodeController::NotifyToUI(const std::string& code)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        KSLOG(2) << "no application object, pin code not shown";
        return;
    }
    // postEvent may be called from the worker thread: Qt takes ownership of the event and delivers
    // it on the application object's thread.
    QCoreApplication::postEvent(
        app, new QtCustomEvent(QtCustomEvent::PinCodeChanged, QString::fromStdString(code.empty() ? "------" : code)));
}
