#include "command/transport/Sequencer.h"

Sequencer* Sequencer::m_pInstance = nullptr;

Sequencer* Sequencer::GetInstance()
{
    static std::once_flag once;
    std::call_once(once, [] { m_pInstance = new Sequencer(); });
    return m_pInstance;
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
