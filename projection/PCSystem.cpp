/*
 * Reads and sets the master level as a percentage; two negative values of the setter switch mute
 * instead.
 */
#include "projection/PCSystem.h"

#include "platform/audio/MasterVolume.h"
#include "platform/log/Logger.h"

int PCSystem::GetSystemVolume()
{
    double level = 0;
    if (!ksaudio::GetMasterLevel(&level)) {
        KSLOG(2) << "no master volume";
        return 0;
    }
    return int(level * 100) + 1;
}

bool PCSystem::SetSystemVolum(int value)
{
    // Handled before the range check, which would reject both values as negative.
    if (value == -2 || value == -1) {
        if (!ksaudio::SetMasterMuted(value == -1))
            KSLOG(2) << "master mute not changed";
        return false;
    }
    if (value < 0 || value > 100)
        return false;
    if (!ksaudio::SetMasterLevel(value / 100.0)) {
        KSLOG(2) << "master volume not set";
        return false;
    }
    return true;
}
