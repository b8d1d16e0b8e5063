// The process-wide sequence counter: numbers for outgoing requests, raised to
// every sequence received from a sender so that ours never fall behind.
#pragma once

#include <cstdint>
#include <mutex>

#include "cmdhub_export.h"

class CMDHUB_EXPORT Sequencer {
public:
    // Created on first use (safe from several threads at once); never destroyed.
    static Sequencer* GetInstance();

    // Returns the counter and then increments it (100 first, wrapping to 0
    // after 4294967295). Under m_mutex.
    unsigned int CreateSequence();
    // Raises the counter to value when value is greater; the next
    // CreateSequence then returns value itself. Under m_mutex.
    void SetSequence(unsigned int value);

    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

private:
    Sequencer() = default;
    ~Sequencer() = default;

    std::mutex m_mutex;
    uint32_t m_sequence = 100;  // under m_mutex
    static Sequencer* m_pInstance;
};
