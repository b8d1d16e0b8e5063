// One projection window's audio: owns the sender's decode pipeline, is its
// play client and plays the PCM through a PcmStreamPlayer.
//
// Threads: made, SetMute and destroyed on the GUI thread; AddData on the
// audio stream's worker; the play-client operations on the pipeline's player
// thread.
#pragma once

#include <cstdint>
#include <memory>

#include "projection/AudioController.h"
#include "projection/ITQAudioStreamPlayClient.h"
#include "viewdeck_export.h"

class PcmStreamPlayer;

class VIEWDECK_EXPORT AuController : public ITQAudioStreamPlayClient {
public:
    // Makes the player and the pipeline and starts the pipeline.
    AuController();
    // The pipeline first, so that no PCM or release call reaches a deleted
    // player; then the player.
    ~AuController() override;
    AuController(const AuController&) = delete;
    AuController& operator=(const AuController&) = delete;

    // Waits while 32 packets wait to be decoded.
    void AddData(const char* bytes, int length, uint32_t timestamp);
    void SetMute(bool muted);

    void OnPlayerInit(int sampleRate, int channels, int bitsPerSample) override;
    void OnPlayerRelease() override;
    void OnPcmData(const char* bytes, int count) override;
    void SetVolume(float volume) override;

    PcmStreamPlayer* Player() const { return m_player.get(); }

private:
    std::unique_ptr<PcmStreamPlayer> m_player;
    std::unique_ptr<AudioController::Controller> m_controller;
};
