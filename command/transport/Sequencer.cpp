#include "command/transport/Sequencer.h"

Sequencer* Sequencer::m_pInstance = nullptr;

Sequencer* Sequencer::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static Sequencer* const instance = m_pInstance = new Sequencer();
    return instance;
}

unsigned int Sequencer::CreateSequence()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sequence++;
}

void Sequencer::SetSequence(unsigned int value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (value > m_sequence)
        m_sequence = value;
}
