// The audio road of one sender: real AAC clips made by ffmpeg, decoded by
// FFmpeg, resampled, and (for the window's audio) played through OpenAL
// Soft's wave writer, whose file is read back.
#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "projection/AuController.h"
#include "projection/AudioController.h"
#include "projection/PCSystem.h"
#include "projection/PcmStreamPlayer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ViewdeckTestSupport.h"

namespace {

// Records what the player hands its client.
class RecordingClient : public ITQAudioStreamPlayClient {
public:
    void OnPlayerInit(int sampleRate, int channels, int bits) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("init " + std::to_string(sampleRate) + " " + std::to_string(channels) + " " +
                          std::to_string(bits));
    }
    void OnPlayerRelease() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("release");
    }
    void OnPcmData(const char* bytes, int count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_calls.empty() || m_calls.back() != "pcm")
            m_calls.push_back("pcm");
        const auto* samples = reinterpret_cast<const int16_t*>(bytes);
        m_pcm.insert(m_pcm.end(), samples, samples + count / 2);
    }
    void SetVolume(float) override {}

    size_t Frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pcm.size() / 2;
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<int16_t> Pcm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pcm;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<int16_t> m_pcm;  // interleaved stereo
};

// The tone's frequency from the zero crossings of one channel of
// interleaved stereo, over the samples louder than silence.
double ToneFrequency(const std::vector<int16_t>& stereo, int channel, int sampleRate)
{
    size_t first = stereo.size();
    size_t last = 0;
    for (size_t i = size_t(channel); i < stereo.size(); i += 2)
        if (std::abs(int(stereo[i])) > 1000) {
            first = std::min(first, i);
            last = i;
        }
    if (first >= last)
        return 0;
    int crossings = 0;
    for (size_t i = first + 2; i <= last; i += 2)
        if ((stereo[i - 2] < 0) != (stereo[i] < 0))
            ++crossings;
    const double seconds = double((last - first) / 2) / sampleRate;
    return crossings / 2.0 / seconds;
}

struct ClipCase {
    const char* name;
    int sampleRate;
    int channels;
};

class AudioPipelineTest : public ::testing::TestWithParam<ClipCase> {
protected:
    kstest::TempFolders folders_;
};

// Whatever the sender's rate and channels, the client gets stereo signed
// 16-bit at 44100 Hz, announced before the first PCM, with as many frames as
// the packets' samples take at 44100 Hz: a 48 kHz stream taken for 44100 Hz
// would come out 9 % too long (and play slow and low).
TEST_P(AudioPipelineTest, ClientGetsStereo44100FromTheStreamsOwnRate)
{
    const ClipCase c = GetParam();
    const std::string clip = vdtest::MakeAacClip(folders_.root(), c.sampleRate, c.channels, 1.0, 1000);
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
    const std::vector<vdtest::Bytes> packets = vdtest::SplitAdts(vdtest::ReadBytes(clip));
    ASSERT_GT(packets.size(), 20u);

    RecordingClient client;
    {
        AudioController::Controller controller;
        controller.RegisterClient(&client);
        controller.Start();
        for (const vdtest::Bytes& p : packets)
            controller.AddData(reinterpret_cast<const char*>(p.data()), int(p.size()), 0);
        // Each AAC frame carries 1024 samples of the sender's rate.
        const double expected = double(packets.size()) * 1024.0 * 44100.0 / c.sampleRate;
        ASSERT_TRUE(kstest::WaitUntil([&] { return client.Frames() + 2048 >= size_t(expected); }))
            << client.Frames() << " of " << expected;
        // Nothing beyond what the packets hold (a resampler's tail at most).
        EXPECT_LE(double(client.Frames()), expected + 64);
    }
    const std::vector<std::string> calls = client.Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "init 44100 2 16");
    EXPECT_EQ(calls[1], "pcm");
    EXPECT_EQ(calls.back(), "release");
    EXPECT_NEAR(ToneFrequency(client.Pcm(), 0, 44100), 1000.0, 25.0);
}

INSTANTIATE_TEST_SUITE_P(Clips, AudioPipelineTest,
                         ::testing::Values(ClipCase{"Stereo48k", 48000, 2}, ClipCase{"SixChannels44k", 44100, 6},
                                           ClipCase{"Mono22k", 22050, 1}),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// Half a second of a 1 kHz stereo tone and a pipeline started to decode it.
struct HalfSecondTone {
    HalfSecondTone()
    {
        const std::string clip = vdtest::MakeAacClip(folders.root(), 44100, 2, 0.5, 1000);
        if (!clip.empty())
            packets = vdtest::SplitAdts(vdtest::ReadBytes(clip));
        controller.RegisterClient(&client);
        controller.Start();
    }
    void Add(const vdtest::Bytes& packet, size_t length)
    {
        controller.AddData(reinterpret_cast<const char*>(packet.data()), int(length), 0);
    }
    // Every whole packet came out as PCM (the decoder may hold back two frames).
    bool AllDecoded()
    {
        return kstest::WaitUntil([&] { return client.Frames() + 2048 >= packets.size() * 1024; });
    }

    kstest::TempFolders folders;
    std::vector<vdtest::Bytes> packets;
    RecordingClient client;
    AudioController::Controller controller;
};

// Empty packets (a zero-length stream packet) are not decoded: an empty
// packet would put the decoder into draining mode and silence the sender.
TEST(AudioPipeline, EmptyPacketsDoNotStopTheDecoder)
{
    HalfSecondTone tone;
    ASSERT_FALSE(tone.packets.empty());
    for (size_t i = 0; i < tone.packets.size(); ++i) {
        if (i == 3)
            tone.controller.AddData("", 0, 0);
        tone.Add(tone.packets[i], tone.packets[i].size());
    }
    EXPECT_TRUE(tone.AllDecoded()) << tone.client.Frames();
}

// Packets cut short, as a broken sender sends them, make the decoder read
// past their end (its bit reader reads ahead); under the address sanitizer
// any read beyond the copied packet and its padding ends the test. The
// whole packets after them still decode.
TEST(AudioPipeline, TruncatedPacketsAreDecodedFromPaddedCopies)
{
    HalfSecondTone tone;
    ASSERT_GT(tone.packets.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        const vdtest::Bytes& p = tone.packets[i];
        for (size_t cut : {p.size() - 1, p.size() / 2, size_t(9), size_t(8)})
            tone.Add(p, cut);
    }
    for (const vdtest::Bytes& p : tone.packets)
        tone.Add(p, p.size());
    EXPECT_TRUE(tone.AllDecoded()) << tone.client.Frames();
}

// Stopping while the stream's thread waits in AddData behind full queues
// releases it.
TEST(AudioPipeline, StoppingReleasesAFeederBlockedOnFullQueues)
{
    kstest::TempFolders folders;
    const std::string clip = vdtest::MakeAacClip(folders.root(), 44100, 2, 3.0, 1000);
    ASSERT_FALSE(clip.empty());
    const std::vector<vdtest::Bytes> packets = vdtest::SplitAdts(vdtest::ReadBytes(clip));
    ASSERT_GT(packets.size(), 100u);

    // A client that holds the player on its first PCM until released.
    class GateClient : public RecordingClient {
    public:
        void OnPcmData(const char* bytes, int count) override
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [this] { return open; });
            RecordingClient::OnPcmData(bytes, count);
        }
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    } client;

    auto controller = std::make_unique<AudioController::Controller>();
    controller->RegisterClient(&client);
    controller->Start();
    std::atomic<size_t> fed{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> feederDone{false};
    AudioController::Controller* pipeline = controller.get();
    std::thread feeder([&] {
        for (const vdtest::Bytes& p : packets) {
            if (stopping.load())
                break;
            pipeline->AddData(reinterpret_cast<const char*>(p.data()), int(p.size()), 0);
            ++fed;
        }
        feederDone.store(true);
    });
    // 32 frames wait for the player, 32 packets for the decoder, one in each
    // stage: the feeder cannot get through.
    ASSERT_TRUE(kstest::WaitUntil([&] { return fed.load() >= 60; }));
    stopping.store(true);
    std::thread stopper([&] { controller.reset(); });
    EXPECT_TRUE(kstest::WaitUntil([&] { return feederDone.load(); }))
        << "the feeder is still blocked after " << fed.load();
    {
        std::lock_guard<std::mutex> lock(client.m);
        client.open = true;
    }
    client.cv.notify_all();
    stopper.join();
    feeder.join();
}

// The window's audio through OpenAL Soft's wave writer: 48 kHz AAC plays as
// 44100 Hz stereo s16 at the tone's own pitch; muted before the output
// opens, the output opens muted.
struct WaveCase {
    const char* name;
    bool muted;
};

class WindowAudioTest : public ::testing::TestWithParam<WaveCase> {};

TEST_P(WindowAudioTest, PlaysThroughTheWaveWriter)
{
    kstest::TempFolders folders;
    const std::string wave = vdtest::WaveFile();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vdtest::App();

    const std::string clip = vdtest::MakeAacClip(folders.root(), 48000, 2, 1.0, 1000);
    ASSERT_FALSE(clip.empty());
    const std::vector<vdtest::Bytes> packets = vdtest::SplitAdts(vdtest::ReadBytes(clip));
    {
        AuController audio;
        audio.SetMute(GetParam().muted);
        ASSERT_TRUE(vdtest::PumpUntil([&] { return audio.Player()->IsPlaying(); })) << "no OpenAL output";
        EXPECT_EQ(audio.Player()->ChunkBytes(), 7056);
        EXPECT_EQ(audio.Player()->BufferCapacity(), 70560);
        // About as fast as a sender sends (1024 samples are 21 ms at 48 kHz),
        // so the 400 ms buffer never overflows.
        for (const vdtest::Bytes& p : packets) {
            audio.AddData(reinterpret_cast<const char*>(p.data()), int(p.size()), 0);
            vdtest::Pump(18);
        }
        vdtest::Pump(700);
    }  // closes the device, which finishes the file
    const vdtest::Bytes file = vdtest::ReadBytes(wave);
    ASSERT_GT(file.size(), 44u);
    auto le16 = [&](size_t at) { return int(file[at]) | (int(file[at + 1]) << 8); };
    auto le32 = [&](size_t at) { return uint32_t(le16(at)) | (uint32_t(le16(at + 2)) << 16); };
    ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The fmt chunk: PCM, 2 channels, 44100 Hz, 16 bits.
    size_t at = 12;
    size_t data = 0;
    uint32_t dataLength = 0;
    while (at + 8 <= file.size()) {
        const std::string id(file.begin() + long(at), file.begin() + long(at + 4));
        const uint32_t length = le32(at + 4);
        if (id == "fmt ") {
            EXPECT_EQ(le16(at + 10), 2);
            EXPECT_EQ(le32(at + 12), 44100u);
            EXPECT_EQ(le16(at + 22), 16);
        } else if (id == "data") {
            data = at + 8;
            dataLength = std::min<uint32_t>(length, uint32_t(file.size() - data));
            break;
        }
        at += 8 + length;
    }
    ASSERT_GT(data, 0u);
    std::vector<int16_t> pcm(dataLength / 2);
    std::memcpy(pcm.data(), file.data() + data, pcm.size() * 2);
    int peak = 0;
    for (int16_t s : pcm)
        peak = std::max(peak, std::abs(int(s)));
    if (GetParam().muted) {
        EXPECT_LT(peak, 100) << "a muted window was heard";
    } else {
        ASSERT_GT(peak, 3000) << "nothing was played";
        // Real-time playback on a loaded machine may drop a stretch, which
        // shifts the count a little; 48 kHz taken for 44100 Hz would give 919.
        EXPECT_NEAR(ToneFrequency(pcm, 0, 44100), 1000.0, 60.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Mute, WindowAudioTest,
                         ::testing::Values(WaveCase{"Heard", false}, WaveCase{"MutedBeforeOpen", true}),
                         [](const ::testing::TestParamInfo<WaveCase>& info) { return std::string(info.param.name); });

// The master volume: values outside -2..100 never touch the mixer; without a
// sound card every query and change fails (a machine with one is left alone).
TEST(SystemVolume, OutOfRangeValuesAndNoSoundCard)
{
    for (int value : {101, -3, 1000})
        EXPECT_FALSE(PCSystem::SetSystemVolum(value)) << value;
    const bool hasCard = !kstest::ReadFile("/proc/asound/cards").empty() &&
                         kstest::ReadFile("/proc/asound/cards").find("no soundcards") == std::string::npos;
    if (hasCard)
        GTEST_SKIP() << "a sound card is present; its volume is not changed by tests";
    EXPECT_EQ(PCSystem::GetSystemVolume(), 0);
    EXPECT_FALSE(PCSystem::SetSystemVolum(50));
    EXPECT_FALSE(PCSystem::SetSystemVolum(-1));
    EXPECT_FALSE(PCSystem::SetSystemVolum(-2));
}

}  // namespace
