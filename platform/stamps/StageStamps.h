// Steady-clock stamps of a picture's way through a stream's stages, for the
// benchmarks that time each stage. Off unless the environment variable
// KS_STAGE_STAMPS names a file when a process first stamps; then each stamp
// appends one record to that file (one write of 16 bytes: appends that small
// are never interleaved, so every library of a process, each with its own
// copy of this code, may write to the one file). Off, a stamp costs the test
// of one initialised flag: no clock read, no log line.
//
// A picture is known by a key: on the way from the capture to a member's
// read, the capture's steady-clock millisecond (the stream's timestamp, which
// the group's framing carries); inside a video sink, the frame's number in
// the order the sink was fed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ks::platform::stamps {

enum class Stage : uint32_t {
    kCaptureBegin = 1,  // the grab starts
    kCaptured,          // the grab has the picture
    kEncodeBegin,       // the encoder takes it
    kEncoded,           // the access unit is out of the encoder
    kDispatched,        // the stream dispatcher hands it to its consumers
    kQueued,            // queued for sending to a viewer (the fair peer: sent)
    kRead,              // the viewer has read the whole packet
    kFed,               // the view has handed it to its sink
    kSinkQueued,        // in the sink's queue (key: the sink's frame number)
    kTaken,             // the sink's worker has taken it from the queue
    kDecoded,           // decoded to a picture
    kDrawn,             // drawn and swapped to the window
    kSinkOpening,       // a view's sink is made and configured, its open starts (key 0)
    kSinkOpened,        // the view's sink is open (key 0)
    kViewOpen,          // a view is asked to open its sink (its first show; key 0)
};

struct Record {
    uint32_t stage = 0;
    uint32_t key = 0;
    int64_t ns = 0;  // steady clock
};

// Whether this copy stamps: decided once, at the first call.
bool On();
int64_t NowNs();
// The stream's timestamp of a steady-clock time: its millisecond, low 32 bits.
inline uint32_t KeyOf(int64_t ns) { return static_cast<uint32_t>(static_cast<uint64_t>(ns / 1000000)); }
void Write(Stage stage, uint32_t key, int64_t ns);

inline void Stamp(Stage stage, uint32_t key)
{
    if (On())
        Write(stage, key, NowNs());
}
inline void StampAt(Stage stage, uint32_t key, int64_t ns)
{
    if (On())
        Write(stage, key, ns);
}

// Every whole record of a stamp file; empty when it cannot be read.
std::vector<Record> ReadFile(const std::string& path);

}  // namespace ks::platform::stamps
