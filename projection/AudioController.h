// A sender's audio decode pipeline: AAC packets in (AddData), stereo signed
// 16-bit PCM at 44100 Hz out to the play client.
//
// Threads: construction, RegisterClient, Start and destruction on the owner's
// thread (the GUI thread); AddData on the audio stream's worker. The play
// client must outlive the controller: the player thread calls it until the
// destructor has joined that thread.
#pragma once

#include <cstdint>
#include <memory>

#include "projection/ITQAudioStreamPlayClient.h"
#include "viewdeck_export.h"

namespace AudioController {

class VIEWDECK_EXPORT Controller {
public:
    Controller();
    // Stops the decoder, then the player; frees them after each is joined.
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Before Start.
    void RegisterClient(ITQAudioStreamPlayClient* client);
    // Starts the player, then the decoder; a second call starts nothing new.
    void Start();
    // Copies one packet into the decoder's queue; waits while 32 packets wait
    // there. Empty packets are dropped (an empty packet would put the decoder
    // into draining mode, after which it takes no more). The timestamp is not
    // used.
    void AddData(const char* bytes, int length, uint32_t timestamp);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace AudioController
