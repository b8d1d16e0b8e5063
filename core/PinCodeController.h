// Keeps the receiver's pin code current and tells the windows: a new code is
// made from the current adapter and the command-port index whenever the
// adapter changes and on every refresh tick (10 minutes unless the settings
// choose another period or none), and posted to the application object as
// QtCustomEvent::PinCodeChanged, carrying "------" when there is no code.
//
// Threads:
// - constructor, StartServer, SetPinCodeRefreshTime and the destructor: the
//   GUI thread;
// - OnNetworkInfoCallback: the registering thread once, then the network
//   monitor's thread while AppState holds its call-back mutex; it only stores
//   the record and wakes the controller's worker;
// - refresh ticks: the timer's thread; they only wake the worker;
// - the code is made and posted on the controller's own worker thread, so a
//   slow pin code web request blocks neither the monitor, the timer nor the
//   GUI. Requests that arrive while a code is being made are folded into one
//   more run with the newest record.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "command/transport/Thread.h"
#include "corelet_export.h"
#include "platform/netinfo/NetworkInfo.h"

namespace TQUtils {
class TQTimer;
}

class CORELET_EXPORT PinCodeController : private Thread {
public:
    // Starts the 10-minute refresh timer (first tick 10 minutes from now); no
    // code is made before StartServer or the first tick.
    PinCodeController();
    // Unregisters from AppState, stops the timer and the worker.
    ~PinCodeController();
    PinCodeController(const PinCodeController&) = delete;
    PinCodeController& operator=(const PinCodeController&) = delete;

    // Registers for adapter changes; AppState reports the current adapter at
    // once, so the first code follows at once.
    void StartServer();
    // A new refresh period in minutes, the first tick one period from now;
    // -1 (or any value below 1) stops the ticks, adapter changes still
    // refresh the code. Makes no code by itself.
    void SetPinCodeRefreshTime(int minutes);

private:
    friend class PinCodeControllerTestAccess;

    void OnNetworkInfoCallback(NetworkInfo info);
    // Asks the worker for a new code.
    void RequestRefresh();
    // Makes and publishes one code from the stored record (worker thread).
    void OnRefreshTimer();
    void NotifyToUI(const std::string& code);
    // The worker: one code per folded request, until stopped.
    void WorkingThread() override;

    std::mutex m_infoMutex;
    NetworkInfo m_networkInfo;  // under m_infoMutex; kind 3 until the first call-back

    std::unique_ptr<TQUtils::TQTimer> m_timer;  // GUI thread only

    std::mutex m_workMutex;
    std::condition_variable m_workWake;
    bool m_refreshPending = false;  // under m_workMutex
    bool m_registered = false;      // GUI thread only
};
