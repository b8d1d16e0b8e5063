// The projection display's own sequence counter for the messages it starts:
// 100 first, one more each call, never raised by received sequences, so its
// numbers are independent of the command channel's counter.
#pragma once

#include <cstdint>
#include <mutex>

#include "viewdeck_export.h"

namespace viewdeck {

class VIEWDECK_EXPORT Sequencer {
public:
    // Made on first use; never destroyed.
    static Sequencer* GetInstance();
    // The current value, then adds 1 (wraps after 4294967295). Any thread.
    unsigned int CreateSequence();

    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

private:
    Sequencer() = default;
    std::mutex m_mutex;
    uint32_t m_sequence = 100;  // under m_mutex
};

}  // namespace viewdeck
