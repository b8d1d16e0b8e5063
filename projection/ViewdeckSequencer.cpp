#include "projection/ViewdeckSequencer.h"

namespace viewdeck {

Sequencer* Sequencer::GetInstance()
{
    static Sequencer* instance = new Sequencer();  // C++11 static init is thread-safe
    return instance;
}

unsigned int Sequencer::CreateSequence()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sequence++;
}

}  // namespace viewdeck
