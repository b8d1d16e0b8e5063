#include "cloudlog/RunGate.h"

namespace cloudlog {

namespace {
thread_local RunGate* t_gate = nullptr;
}

RunGate* CurrentRunGate() { return t_gate; }

ScopedRunGate::ScopedRunGate(RunGate* gate) : m_previous(t_gate) { t_gate = gate; }

ScopedRunGate::~ScopedRunGate() { t_gate = m_previous; }

bool PassRunGate()
{
    RunGate* gate = t_gate;
    return gate == nullptr || gate->Pass();
}

}  // namespace cloudlog
