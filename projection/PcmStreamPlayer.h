// Plays one window's PCM: a byte buffer of 400 ms and an audio output fed in
// 40 ms chunks by a play thread of its own.
//
// Threads: made, slots and destruction on the GUI thread; InitPlayer and
// ReleasePlayer are emitted on the decode pipeline's player thread (queued to
// the slots), which also calls OnPcmData. `m_playerMutex` (recursive) guards
// the buffer and output pointers and the muted flag; the buffer's own lock is
// taken inside it. The play thread reads the two pointers without the mutex:
// they change only while the play thread is stopped and joined.
#pragma once

#include <QObject>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "command/transport/Thread.h"
#include "projection/AudioOutput.h"
#include "viewdeck_export.h"

// A byte queue of copied blocks with a capacity: when it holds more than its
// capacity, the oldest bytes go until half the capacity remains.
class VIEWDECK_EXPORT PcmByteBuffer {
public:
    explicit PcmByteBuffer(size_t capacity) : m_capacity(capacity) {}
    void Append(const char* bytes, size_t count);
    // Copies exactly `count` bytes into `out` when that many are buffered.
    bool Take(char* out, size_t count);
    size_t Size();

private:
    const size_t m_capacity;
    std::mutex m_mutex;
    std::list<std::vector<char>> m_blocks;  // under m_mutex
    size_t m_frontOffset = 0;               // bytes of the first block already taken
    size_t m_size = 0;                      // bytes held, under m_mutex
};

class VIEWDECK_EXPORT PcmStreamPlayer : public QObject, public Thread {
    Q_OBJECT
public:
    PcmStreamPlayer();
    ~PcmStreamPlayer() override;

    void SetMute(bool muted);
    void SetVolume(float volume);
    void AppendPcm(const char* bytes, int count);

    // The chunk the play thread hands the output, and the buffer's capacity,
    // both from the format of the last InitPlayerSlot; 0 before it.
    int ChunkBytes() const { return m_chunkBytes; }
    int BufferCapacity() const { return m_bufferCapacity; }
    bool IsMuted();
    // True once an output is open and the play thread runs.
    bool IsPlaying();

Q_SIGNALS:
    void InitPlayer(int channels, int sampleRate, int bitsPerSample);
    void ReleasePlayer();

public Q_SLOTS:
    void InitPlayerSlot(int channels, int sampleRate, int bitsPerSample);
    void ReleasePlayerSlot();

protected:
    void WorkingThread() override;

private:
    void Release();  // under m_playerMutex

    std::recursive_mutex m_playerMutex;
    bool m_muted = false;                    // under m_playerMutex
    std::unique_ptr<PcmByteBuffer> m_buffer; // under m_playerMutex
    std::unique_ptr<AudioOutput> m_output;   // under m_playerMutex
    int m_chunkBytes = 0;
    int m_bufferCapacity = 0;
};
