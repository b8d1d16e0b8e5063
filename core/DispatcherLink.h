// The way from the command dispatcher's threads to a controller: the
// dispatcher keeps its call-backs for the life of the process, so they hold
// only a weak reference to this link and reach the controller while it
// lives. Revoke (also done by the destructor) waits for call-backs running
// now and makes every later one do nothing.
//
// Threads: the call-backs run on any thread, several at once; Revoke on the
// owner's thread. The call-backs must not revoke their own link.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

template <class Controller>
class DispatcherLink {
public:
    explicit DispatcherLink(Controller* controller) : m_state(std::make_shared<State>())
    {
        m_state->controller = controller;
    }
    ~DispatcherLink() { Revoke(); }
    DispatcherLink(const DispatcherLink&) = delete;
    DispatcherLink& operator=(const DispatcherLink&) = delete;

    void Revoke()
    {
        std::unique_lock<std::shared_mutex> lock(m_state->mutex);
        m_state->controller = nullptr;
    }

    // A call-back that calls `method` on the controller while it is linked.
    template <class... Args>
    std::function<void(Args...)> Bind(void (Controller::*method)(Args...)) const
    {
        std::weak_ptr<State> weak = m_state;
        return [weak, method](Args... args) {
            const std::shared_ptr<State> state = weak.lock();
            if (!state)
                return;
            std::shared_lock<std::shared_mutex> lock(state->mutex);
            if (state->controller)
                (state->controller->*method)(std::forward<Args>(args)...);
        };
    }

private:
    struct State {
        std::shared_mutex mutex;
        Controller* controller = nullptr;  // under mutex
    };
    const std::shared_ptr<State> m_state;
};
