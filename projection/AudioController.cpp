#include "projection/AudioController.h"

#include <mutex>

#include "command/messages/DataBuffer.h"
#include "projection/TQAudioStream.h"

namespace AudioController {

struct Controller::Impl {
    std::shared_ptr<TQAudioStreamDecoder> decoder;
    std::shared_ptr<TQAudioStreamPlayer> player;
    ITQAudioStreamPlayClient* client = nullptr;
    // Guards the two pointers: AddData reads them on the stream's thread while
    // the owner's thread starts or destroys the pipeline.
    std::mutex mutex;
};

Controller::Controller() : m_impl(std::make_unique<Impl>()) {}

Controller::~Controller()
{
    std::shared_ptr<TQAudioStreamDecoder> decoder;
    std::shared_ptr<TQAudioStreamPlayer> player;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        decoder = std::move(m_impl->decoder);
        player = std::move(m_impl->player);
    }
    // The decoder first: it pushes into the player's queue.
    if (decoder)
        decoder->Stop();
    if (player)
        player->Stop();
}

void Controller::RegisterClient(ITQAudioStreamPlayClient* client) { m_impl->client = client; }

void Controller::Start()
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (!m_impl->player) {
        m_impl->player = std::make_shared<TQAudioStreamPlayer>();
        m_impl->player->SetClient(m_impl->client);
        m_impl->player->Start();
    }
    if (!m_impl->decoder) {
        m_impl->decoder = std::make_shared<TQAudioStreamDecoder>(kAudioQueueDepth,
                                                                 std::weak_ptr<FrameQueue>(m_impl->player));
        m_impl->decoder->Start();
    }
}

void Controller::AddData(const char* bytes, int length, uint32_t /*timestamp*/)
{
    if (!bytes || length <= 0)
        return;
    std::shared_ptr<TQAudioStreamDecoder> decoder;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        decoder = m_impl->decoder;
    }
    if (!decoder)
        return;
    // Blocks while the queue is full; a stopping decoder releases it.
    decoder->PushFrame(std::make_shared<DataBuffer>(bytes, length));
}

}  // namespace AudioController
