/*
 * Turns AAC packets into PCM in two stages, each with its own queue and worker loop. The decoder
 * takes packets from its queue, or straight from TryParse, and pushes the decoded frames into the
 * player's queue; the player converts each to the fixed PCM format and hands it to its client. The
 * decoder holds the player weakly, so frames decoded after the player has gone are discarded.
 * `m_decodeMutex` guards the codec state shared by the worker and TryParse; `m_clientMutex` guards
 * the client and is held during its callbacks.
 */
#include "projection/TQAudioStream.h"

#include <climits>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/log/Logger.h"

// ---- decoder -----------------------------------------------------------------

TQMediaStreamDecoder::TQMediaStreamDecoder(int capacity, std::weak_ptr<FrameQueue> player)
    : PacketQueue(size_t(capacity > 0 ? capacity : kAudioQueueDepth)), m_player(std::move(player))
{
}

TQMediaStreamDecoder::~TQMediaStreamDecoder() = default;

// Decodes on the calling thread, past the queue, and opens the codec itself if no worker has done
// so.
void TQMediaStreamDecoder::TryParse(std::shared_ptr<DataBuffer> packet)
{
    if (!packet || packet->length <= 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_decodeMutex);
    DecodeStram(packet->data, packet->length, 0);
}

void TQMediaStreamDecoder::StopBlocking()
{
    // The decoder may wait for room in the player's queue or for a packet.
    if (std::shared_ptr<FrameQueue> player = m_player.lock())
        player->Unblock();
    Unblock();
}

void TQMediaStreamDecoder::WorkingFunc()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_decodeMutex);
        // The result may be ignored: DecodeStram tries Init again for each packet while there is
        // no context.
        Init();
    }
    while (Working()) {
        bool decoded = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_decodeMutex);
            std::shared_ptr<DataBuffer> packet;
            if (PopFrame(packet) && packet) {
                DecodeStram(packet->data, packet->length, 0);
                decoded = true;
            }
        }
        // Slept outside the lock, so that TryParse can get in while the queue is empty.
        if (!decoded)
            Sleep(25);
    }
    std::lock_guard<std::recursive_mutex> lock(m_decodeMutex);
    Release();
}

TQAudioStreamDecoder::TQAudioStreamDecoder(int capacity, std::weak_ptr<FrameQueue> player)
    : TQMediaStreamDecoder(capacity, std::move(player))
{
}

// Stops the worker here and not in the base destructor, since its loop calls this class's
// overrides, which are gone by then. Release follows because TryParse may have opened the codec
// without a worker.
TQAudioStreamDecoder::~TQAudioStreamDecoder()
{
    Stop();
    std::lock_guard<std::recursive_mutex> lock(m_decodeMutex);
    Release();
}

bool TQAudioStreamDecoder::Init()
{
    m_context.reset();
    // Codecs are registered by libavcodec itself since FFmpeg 4; there is
    // nothing to register first.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec) {
        std::printf("can not find aac decoder\r\n");
        return false;
    }
    std::unique_ptr<AVCodecContext, ks::ffmpeg::CodecContextFree> context(avcodec_alloc_context3(codec));
    if (!context) {
        std::printf("can not alloc aac codec context\r\n");
        return false;
    }
    // Senders send ADTS frames and no configuration record; these are the
    // values the decoder starts from until the first header tells it better.
    context->codec_type = AVMEDIA_TYPE_AUDIO;
    context->codec_id = AV_CODEC_ID_AAC;
    context->sample_rate = kPcmSampleRate;
    av_channel_layout_uninit(&context->ch_layout);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&context->ch_layout, &stereo);
    // Only a request, which the decoder may ignore; the player converts from whatever format each
    // frame carries.
    context->request_sample_fmt = AV_SAMPLE_FMT_S16;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        KSLOG(3) << "open aac decoder failed";
        return false;
    }
    if (!m_packet)
        m_packet.reset(av_packet_alloc());
    if (!m_frame)
        m_frame.reset(av_frame_alloc());
    if (!m_packet || !m_frame)
        return false;
    // Handed over only once the codec is open and the packet and frame exist: a failure before
    // this leaves `m_context` null, and the next packet starts over.
    m_context = std::move(context);
    return true;
}

void TQAudioStreamDecoder::Release()
{
    if (m_packet) {
        // The packet only pointed at the caller's bytes.
        m_packet->data = nullptr;
        m_packet->size = 0;
    }
    m_packet.reset();
    m_frame.reset();
    m_context.reset();
}

void TQAudioStreamDecoder::DecodeStram(const char* bytes, int length, int64_t pts)
{
    if (!bytes || length <= 0)
        return;  // an empty packet would start draining the decoder for good
    if (!m_context && !Init())
        return;
    // libavcodec's bit readers read up to AV_INPUT_BUFFER_PADDING_SIZE bytes
    // past a packet's end; the caller's buffer has exactly `length` bytes.
    if (length > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return;
    // With a padding of 64, a packet of 300 bytes takes 364. The tail is zeroed every time because
    // the reused vector may still hold bytes of a longer packet.
    m_padded.resize(size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(m_padded.data(), bytes, size_t(length));
    std::memset(m_padded.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_packet->data = m_padded.data();
    m_packet->size = length;
    const int sent = avcodec_send_packet(m_context.get(), m_packet.get());
    // The packet never owns `m_padded`, whose storage may move at the next resize, so the pointer
    // is not kept. The decoder copies data that is not reference-counted.
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (sent < 0)
        return;
    // One packet may give no frame or several; the loop ends when the decoder wants more input or
    // fails.
    while (avcodec_receive_frame(m_context.get(), m_frame.get()) == 0) {
        m_frame->pts = pts;
        // The queue may hold the frame long after this turn, so it is given away and a new one
        // allocated for the next.
        auto frame = std::make_shared<MediaFrame>(m_frame.release());
        m_frame.reset(av_frame_alloc());
        if (std::shared_ptr<FrameQueue> player = m_player.lock())
            player->PushFrame(std::move(frame));
        if (!m_frame)
            return;
    }
}

// ---- player ------------------------------------------------------------------

struct TQAudioStreamPlayer::Layout {
    AVChannelLayout value{};
    // A layout with a custom channel order owns a heap-allocated map, which uninit frees.
    ~Layout() { av_channel_layout_uninit(&value); }
};

TQAudioStreamPlayer::TQAudioStreamPlayer() : FrameQueue(kAudioQueueDepth), m_layout(std::make_unique<Layout>()) {}

TQAudioStreamPlayer::~TQAudioStreamPlayer()
{
    // The worker uses the resampler without a lock, so it has to end before the resampler is
    // freed.
    Stop();
    FreeResampler();
}

// Waits for a callback in progress, so once this returns the previous client is not called again.
// A client must not call it from its own callback: the mutex is not recursive.
void TQAudioStreamPlayer::SetClient(ITQAudioStreamPlayClient* client)
{
    std::lock_guard<std::mutex> lock(m_clientMutex);
    m_client = client;
}

void TQAudioStreamPlayer::StopBlocking() { Unblock(); }

void TQAudioStreamPlayer::WorkingFunc()
{
    {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        // Called once, as the loop starts; a client set later gets PCM without it.
        if (m_client)
            m_client->OnPlayerInit(kPcmSampleRate, kPcmChannels, kPcmBits);
    }
    while (Working()) {
        std::shared_ptr<MediaFrame> frame;
        if (!PopFrame(frame)) {
            // Unblocked by a stopping decoder before this thread is stopped.
            Sleep(10);
            continue;
        }
        if (frame && frame->Get())
            Play(frame->Get());
    }
    {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        if (m_client)
            m_client->OnPlayerRelease();
    }
    FreeResampler();
}

// Back to the state without a resampler, which Play recognises by the null `m_swr`.
void TQAudioStreamPlayer::FreeResampler()
{
    m_swr.reset();
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_format = -1;
    m_sampleRate = 0;
    av_channel_layout_uninit(&m_layout->value);
}

// Builds a resampler for the format, rate and layout of `frame`. A layout that is unspecified or
// invalid is replaced by the default for its channel count: one channel becomes mono, and a count
// of 0 is taken as stereo.
bool TQAudioStreamPlayer::MakeResampler(AVFrame* frame)
{
    FreeResampler();
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0 ||
        av_channel_layout_check(&frame->ch_layout) == 0)
        av_channel_layout_default(&in, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 2);
    else
        av_channel_layout_copy(&in, &frame->ch_layout);
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* swr = nullptr;
    // The input rate is the frame's own: a 48 kHz stream taken for 44100 Hz
    // would play slow and low.
    int result = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, kPcmSampleRate, &in,
                                     AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    // Owned before the checks, so that a failing swr_init frees it too.
    std::unique_ptr<SwrContext, ks::ffmpeg::SwrFree> owned(swr);
    if (result < 0 || !owned || swr_init(owned.get()) < 0)
        return false;
    m_swr = std::move(owned);
    m_buffer.assign(size_t(kPcmBufferSamples) * kPcmChannels * (kPcmBits / 8), 0);
    m_format = frame->format;
    m_sampleRate = frame->sample_rate;
    // The frame's own layout is kept, not the replacement in `in`: Play compares it with the next
    // frame's, and a replaced one would differ each time and rebuild the resampler for every
    // frame.
    av_channel_layout_copy(&m_layout->value, &frame->ch_layout);
    return true;
}

void TQAudioStreamPlayer::Play(AVFrame* frame)
{
    if (frame->sample_rate <= 0 || frame->nb_samples <= 0)
        return;
    // A stream may change its format, rate or channels midway; the resampler is rebuilt then and
    // otherwise kept, as it carries samples over from frame to frame.
    if (!m_swr || frame->format != m_format || frame->sample_rate != m_sampleRate ||
        av_channel_layout_compare(&frame->ch_layout, &m_layout->value) != 0) {
        if (!MakeResampler(frame)) {
            KSLOG(2) << "audio resampler failed, frame skipped";
            FreeResampler();
            return;
        }
    }
    // Output room from the frame's own rate, plus what the resampler holds.
    constexpr int bytesPerSample = kPcmChannels * (kPcmBits / 8);
    // For 1024 samples at 48000 Hz, nothing held back and an output rate of 44100, this is 940.8,
    // rounded up to 941.
    int64_t wanted = av_rescale_rnd(swr_get_delay(m_swr.get(), frame->sample_rate) + frame->nb_samples,
                                    kPcmSampleRate, frame->sample_rate, AV_ROUND_UP);
    // Bounds the buffer's growth; output that does not fit stays in the resampler and comes out
    // with later frames.
    if (wanted > kPcmMaxFrameSamples)
        wanted = kPcmMaxFrameSamples;
    if (size_t(wanted) * bytesPerSample > m_buffer.size())
        m_buffer.resize(size_t(wanted) * bytesPerSample);
    // One plane is enough because the 16-bit output is interleaved.
    uint8_t* outPlanes[1] = {m_buffer.data()};
    const int capacity = int(m_buffer.size() / bytesPerSample);
    const int samples = swr_convert(m_swr.get(), outPlanes, capacity,
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    // Zero is no error: the resampler may keep a short input until more arrives.
    if (samples <= 0)
        return;
    // Locked for the callback only, not for the conversion. The bytes are valid during the call,
    // as the next frame overwrites the buffer; 941 samples of 2 channels at 16 bits make 3764
    // bytes.
    std::lock_guard<std::mutex> lock(m_clientMutex);
    if (m_client)
        m_client->OnPcmData(reinterpret_cast<const char*>(m_buffer.data()), samples * bytesPerSample);
}
