/*
 * Joins the decode pipeline to the player: packets go in through AddData, and the PCM comes back
 * through the client calls and on to the player.
 */
#include "projection/AuController.h"

#include "projection/PcmStreamPlayer.h"

AuController::AuController()
    : m_player(std::make_unique<PcmStreamPlayer>()), m_controller(std::make_unique<AudioController::Controller>())
{
    // Start hands the registered pointer to the player it creates, so the client goes in first.
    m_controller->RegisterClient(this);
    m_controller->Start();
}

AuController::~AuController()
{
    m_controller.reset();
    m_player.reset();
}

void AuController::AddData(const char* bytes, int length, uint32_t timestamp)
{
    m_controller->AddData(bytes, length, timestamp);
}

void AuController::SetMute(bool muted) { m_player->SetMute(muted); }

void AuController::OnPlayerInit(int sampleRate, int channels, int bitsPerSample)
{
    // The first two arguments swap places: 44100, 2, 16 goes on as 2, 44100, 16.
    Q_EMIT m_player->InitPlayer(channels, sampleRate, bitsPerSample);
}

void AuController::OnPlayerRelease() { Q_EMIT m_player->ReleasePlayer(); }

void AuController::OnPcmData(const char* bytes, int count) { m_player->AppendPcm(bytes, count); }

void AuController::SetVolume(float volume) { m_player->SetVolume(volume); }
