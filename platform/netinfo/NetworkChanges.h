// The kernel's link, address and route change messages (rtnetlink), for one
// thread that waits for them and any thread that stops the wait.
#pragma once

#include "platform/sys/CallError.h"

namespace ks::platform {

class NetworkChangeListener {
public:
    // Subscribes at once; without a subscription Valid() is false and
    // `error` says which call failed.
    explicit NetworkChangeListener(CallError* error);
    ~NetworkChangeListener();
    NetworkChangeListener(const NetworkChangeListener&) = delete;
    NetworkChangeListener& operator=(const NetworkChangeListener&) = delete;

    bool Valid() const { return socket_ >= 0; }

    enum class Wait { Changed, Stopped, Failed };
    // Blocks until change messages come, then reads every message waiting
    // (one change comes as several: link, addresses, routes) and answers
    // Changed once for them all; lost messages count as a change. Stopped
    // once Stop was called; Failed (`error` filled) when waiting fails.
    // The waiting thread only.
    Wait WaitForChanges(CallError* error);
    // Any thread; every wait from then on answers Stopped.
    void Stop();

private:
    int socket_ = -1;
    int stop_ = -1;  // eventfd
};

}  // namespace ks::platform
