// The two stages of a sender's audio: the decoder thread turns AAC packets
// into FFmpeg frames, the player thread resamples every frame to stereo
// signed 16-bit at 44100 Hz and hands the PCM to the play client. Each stage
// reads its own bounded queue of 32 entries, so a slow stage holds back the
// one before it and, in the end, the sender's audio connection.
//
// Threads: AddData/PushFrame on the audio stream's worker, WorkingFunc on the
// stage's own worker, Start/Stop on the owner's thread. The decoder's decode
// mutex is held around each pop and decode; the player's client mutex guards
// the client pointer and every call into the client.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/FfmpegHandles.h"
#include "command/messages/DataBuffer.h"
#include "projection/ITQAudioStreamListener.h"
#include "projection/ITQAudioStreamPlayClient.h"
#include "projection/KSAVCoreThread.h"
#include "viewdeck_export.h"


// PCM the player produces, whatever the sender sends.
constexpr int kPcmSampleRate = 44100;
constexpr int kPcmChannels = 2;
constexpr int kPcmBits = 16;
// Entries each stage's queue holds.
constexpr int kAudioQueueDepth = 32;
// The player's output buffer holds 100 ms at 44100 Hz; a frame that
// resamples to more gets a larger buffer, up to one second.
constexpr int kPcmBufferSamples = 4410;
constexpr int kPcmMaxFrameSamples = kPcmSampleRate;

// One decoded frame; frees it with itself.
class VIEWDECK_EXPORT MediaFrame {
public:
    explicit MediaFrame(AVFrame* frame) : m_frame(frame) {}
    AVFrame* Get() const { return m_frame.get(); }

private:
    std::unique_ptr<AVFrame, ks::ffmpeg::FrameFree> m_frame;
};

using FrameQueue = ITQAudioStreamListener<std::shared_ptr<MediaFrame>>;
using PacketQueue = ITQAudioStreamListener<std::shared_ptr<DataBuffer>>;

class VIEWDECK_EXPORT TQMediaStreamDecoder : public KSAVCore::Thread,
                                             public PacketQueue,
                                             public std::enable_shared_from_this<TQMediaStreamDecoder> {
public:
    TQMediaStreamDecoder(int capacity, std::weak_ptr<FrameQueue> player);
    ~TQMediaStreamDecoder() override;

    // Decodes one packet at once on the caller's thread, bypassing the queue.
    void TryParse(std::shared_ptr<DataBuffer> packet);
    void StopBlocking() override;

protected:
    void WorkingFunc() override;
    virtual bool Init() = 0;
    virtual void Release() = 0;
    virtual void DecodeStram(const char* bytes, int length, int64_t pts) = 0;

    std::weak_ptr<FrameQueue> m_player;
    std::recursive_mutex m_decodeMutex;
};

class VIEWDECK_EXPORT TQAudioStreamDecoder : public TQMediaStreamDecoder {
public:
    TQAudioStreamDecoder(int capacity, std::weak_ptr<FrameQueue> player);
    ~TQAudioStreamDecoder() override;

protected:
    bool Init() override;
    void Release() override;
    void DecodeStram(const char* bytes, int length, int64_t pts) override;

private:
    // Under m_decodeMutex (the decoder thread, or TryParse's caller).
    std::unique_ptr<AVCodecContext, ks::ffmpeg::CodecContextFree> m_context;
    std::unique_ptr<AVPacket, ks::ffmpeg::PacketFree> m_packet;
    std::unique_ptr<AVFrame, ks::ffmpeg::FrameFree> m_frame;
    // The packet being decoded, with the zeroed padding the decoder may read.
    std::vector<uint8_t> m_padded;
};

class VIEWDECK_EXPORT TQAudioStreamPlayer : public KSAVCore::Thread,
                                            public FrameQueue,
                                            public std::enable_shared_from_this<TQAudioStreamPlayer> {
public:
    TQAudioStreamPlayer();
    ~TQAudioStreamPlayer() override;

    void SetClient(ITQAudioStreamPlayClient* client);
    void StopBlocking() override;

protected:
    void WorkingFunc() override;

private:
    // Converts one frame into m_buffer and hands it to the client.
    void Play(AVFrame* frame);
    bool MakeResampler(AVFrame* frame);
    void FreeResampler();

    // The player thread's own; the resampler is remade whenever a frame's
    // format, channel layout or sample rate differs from what it was made for.
    std::unique_ptr<SwrContext, ks::ffmpeg::SwrFree> m_swr;
    std::vector<uint8_t> m_buffer;
    int m_format = -1;
    int m_sampleRate = 0;
    struct Layout;
    std::unique_ptr<Layout> m_layout;

    std::mutex m_clientMutex;
    ITQAudioStreamPlayClient* m_client = nullptr;  // under m_clientMutex
};
