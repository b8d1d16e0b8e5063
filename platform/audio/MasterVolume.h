// The system's master volume: ALSA's simple mixer element "Master" on the
// default card. Without a sound card (or without that element) every call
// fails and changes nothing.
#pragma once

namespace ksaudio {

// The master level from 0 to 1 (the first playback channel). False on failure.
bool GetMasterLevel(double* level);
// Sets every playback channel of "Master" to `level` (0 to 1). False on failure.
bool SetMasterLevel(double level);
// Switches "Master" off (muted) or on. False on failure or when it has no switch.
bool SetMasterMuted(bool muted);

}  // namespace ksaudio
