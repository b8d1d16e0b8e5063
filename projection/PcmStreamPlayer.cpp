/*
 * Buffers PCM bytes and plays them in fixed chunks on a thread of its own. InitPlayerSlot drops
 * any earlier output, sizes chunk and buffer from the format, opens the first backend that works
 * and starts the thread. AppendPcm then fills the buffer while WorkingThread drains it; bytes that
 * come before the first init are ignored, as there is no buffer yet.
 */
#include "projection/PcmStreamPlayer.h"

#include <algorithm>
#include <cstring>

#include "platform/log/Logger.h"

void PcmByteBuffer::Append(const char* bytes, size_t count)
{
    if (!bytes || count == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked before the new block is added, so the buffer can exceed its capacity until the next
    // call. With a capacity of 1000 and 1200 bytes held, 1200 - 500 = 700 bytes go.
    if (m_size > m_capacity) {
        // The output is slower than the sender (or not running): keep the
        // newest 200 ms.
        size_t drop = m_size - m_capacity / 2;
        while (drop > 0 && !m_blocks.empty()) {
            const size_t left = m_blocks.front().size() - m_frontOffset;
            if (left <= drop) {
                drop -= left;
                m_size -= left;
                m_blocks.pop_front();
                m_frontOffset = 0;
            } else {
                // The cut falls inside this block: moving the offset skips the old bytes without
                // copying the rest.
                m_frontOffset += drop;
                m_size -= drop;
                drop = 0;
            }
        }
    }
    m_blocks.emplace_back(bytes, bytes + count);
    m_size += count;
}

bool PcmByteBuffer::Take(char* out, size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // All or nothing: past this check the blocks hold at least `count` bytes, so the loop never
    // calls front() on an empty list.
    if (m_size < count)
        return false;
    size_t done = 0;
    while (done < count) {
        std::vector<char>& front = m_blocks.front();
        const size_t n = std::min(count - done, front.size() - m_frontOffset);
        std::memcpy(out + done, front.data() + m_frontOffset, n);
        done += n;
        m_frontOffset += n;
        // A used-up block goes at once, so the front block has unread bytes left and each pass
        // copies at least one.
        if (m_frontOffset == front.size()) {
            m_blocks.pop_front();
            m_frontOffset = 0;
        }
    }
    m_size -= count;
    return true;
}

size_t PcmByteBuffer::Size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_size;
}

PcmStreamPlayer::PcmStreamPlayer()
{
    connect(this, &PcmStreamPlayer::InitPlayer, this, &PcmStreamPlayer::InitPlayerSlot);
    connect(this, &PcmStreamPlayer::ReleasePlayer, this, &PcmStreamPlayer::ReleasePlayerSlot);
}

PcmStreamPlayer::~PcmStreamPlayer()
{
    std::lock_guard<std::recursive_mutex> lock(m_playerMutex);
    Release();
}

void PcmStreamPlayer::Release()
{
    Stop();  // joins the play thread before what it reads goes
    m_buffer.reset();
    m_output.reset();
}

void PcmStreamPlayer::InitPlayerSlot(int channels, int sampleRate, int bitsPerSample)
{
    std::lock_guard<std::recursive_mutex> lock(m_playerMutex);
    Release();
    // For 2 channels, 48000 Hz and 16 bits: 192000 bytes per second, a chunk of 7680 bytes and a
    // capacity of 76800.
    const int bytesPerSecond = channels * sampleRate * bitsPerSample / 8;
    m_chunkBytes = bytesPerSecond * 40 / 1000;
    m_bufferCapacity = bytesPerSecond * 400 / 1000;
    m_buffer = std::make_unique<PcmByteBuffer>(size_t(m_bufferCapacity > 0 ? m_bufferCapacity : 0));

    // A refused format leaves the new buffer in place but no output: AppendPcm still takes bytes,
    // and IsPlaying returns false.
    if ((channels != 1 && channels != 2) || (bitsPerSample != 8 && bitsPerSample != 16) || sampleRate <= 0) {
        KSLOG(3) << "failed to initialize audio player" << " channels: " << channels << " sampleRate : " << sampleRate
                 << " bitsPerSample : " << bitsPerSample;
        return;
    }
    AudioFormat format;
    format.channels = channels;
    format.sampleRate = sampleRate;
    format.bitsPerSample = bitsPerSample;
    // Counts the samples of all channels together: 2 x 48000 x 40 / 1000 = 3840, which at 16 bits
    // is one 7680-byte chunk.
    const int bufferSamples = channels * sampleRate * 40 / 1000;
    constexpr int kBufferCount = 5;
    for (const AudioOutputBackend& backend : AudioOutputBackends()) {
        std::string whyNot;
        std::unique_ptr<AudioOutput> output = backend.create(&whyNot);
        if (!output) {
            KSLOG(1) << "audio output " << backend.name << " not used: " << whyNot;
            continue;
        }
        // The remembered mute state is passed in, so a SetMute made while no output was open still
        // takes effect.
        if (!output->Open(format, bufferSamples, kBufferCount, m_muted)) {
            KSLOG(1) << "audio output " << backend.name << " did not open";
            continue;
        }
        m_output = std::move(output);
        break;
    }
    if (!m_output) {
        KSLOG(3) << "failed to open audio player";
        return;
    }
    // Must come last: the play thread copies the buffer and output pointers once, on entry.
    Start();
}

void PcmStreamPlayer::ReleasePlayerSlot()
{
    std::lock_guard<std::recursive_mutex> lock(m_playerMutex);
    Release();
}

bool PcmStreamPlayer::IsPlaying()
{
    std::lock_guard<std::recursive_mutex> lock(m_playerMutex);
    return m_output && IsRunning();
}

bool PcmStreamPlayer::IsMuted()
{
    std::lock_guard<std::recursive_mutex> lock(m_playerMutex);
    return m_muted;
}

void PcmStreamPlayer::SetMute(bool muted)
{
    std::lock_guard<std::recursive_mutex> lock(m_playerMutex);
    m_muted = muted;
    if (m_output)
        m_output->SetMute(muted);
}

void PcmStreamPlayer::SetVolume(float volume)
{
    std::lock_guard<std::recursive_mutex> lock(m_playerMutex);
    if (m_output)
        m_output->SetVolume(volume);
}

void PcmStreamPlayer::AppendPcm(const char* bytes, int count)
{
    std::lock_guard<std::recursive_mutex> lock(m_playerMutex);
    if (m_buffer && count > 0)
        m_buffer->Append(bytes, size_t(count));
}

// Must not lock m_playerMutex: Release joins this thread while its caller holds that mutex, so
// waiting for it here would deadlock.
void PcmStreamPlayer::WorkingThread()
{
    std::vector<char> chunk(size_t(m_chunkBytes > 0 ? m_chunkBytes : 0));
    PcmByteBuffer* buffer = m_buffer.get();
    AudioOutput* output = m_output.get();
    const auto keepWaiting = [this] { return m_running.load(); };
    while (m_running.load() && buffer && output && !chunk.empty()) {
        // Less than a full chunk is not played; the remainder stays buffered until more bytes
        // arrive.
        if (!buffer->Take(chunk.data(), chunk.size())) {
            Sleep(10);
            continue;
        }
        output->Play(chunk.data(), int(chunk.size()), keepWaiting);
    }
    // Also reached without a stop, as when 40 ms rounds down to an empty chunk: 10 bytes per
    // second gives 400 / 1000 = 0.
    m_running.store(false);
}
