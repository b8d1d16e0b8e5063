// The stand-in for a hidden window's close message: SIGTERM and SIGINT,
// received by one waiting thread instead of an asynchronous handler.
#pragma once

namespace ks::platform {

// Blocks SIGTERM and SIGINT for the calling thread and every thread it starts
// afterwards; call first thing in main. False when the mask cannot be set.
bool BlockEndSignals();

// Waits until SIGTERM or SIGINT arrives (they must be blocked); the signal.
int WaitForEndSignal();

}  // namespace ks::platform
