// One round of an update-pipe connection, as both ends run it: a 10 ms pause,
// then one waiting message read (a 9-byte message is the peer's heartbeat and
// is dropped), then the first queued message written with a 100 ms pause
// after it, or, after 100 rounds with nothing to send, the 9-byte
// "heartbeat". The ends differ only in their console lines and in what an
// oversized message does.
//
// Threads: called on the one connection thread of an end.
#pragma once

#include <functional>
#include <string>

namespace ks::platform {
class PipeConnection;
}

// What one end prints on standard output when its connection ends.
struct PipeEndTexts {
    const char* closed;          // the peer closed the pipe
    const char* writeFail;       // starts the lines of a failed message write
    const char* errorSeparator;  // between writeFail and "errorid:"
    const char* lineEnd;         // ends every line
    // An oversized message is skipped (and logged) instead of ending the connection.
    bool skipOversized;
};

// The reading half: false when the connection has to end. A message that is
// not a heartbeat goes to `deliver` with the number of bytes read and the
// text up to the first zero byte.
bool ReadPipeRound(ks::platform::PipeConnection* pipe, const PipeEndTexts& texts,
                   const std::function<void(int length, std::string text)>& deliver);

// The writing half: `front` is the first queued message, null when none is
// queued; `idle` counts the rounds with nothing to send. After `front` went
// out, `sent` runs (to take it off the queue) before the pause. False when
// the connection has to end.
bool WritePipeRound(ks::platform::PipeConnection* pipe, const std::string* front, int* idle,
                    const PipeEndTexts& texts, const std::function<void()>& sent);
