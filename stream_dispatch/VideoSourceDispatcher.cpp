#include "stream_dispatch/VideoSourceDispatcher.h"

#include <exception>
#include <map>

#include "platform/log/Logger.h"
#include "platform/stamps/StageStamps.h"

namespace Avhub {

DesktopSource::~DesktopSource() = default;

namespace {
constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
const char* const kStopAllKey = "stop";
}  // namespace

class VideoSourceDispatcher::Impl {
public:
    explicit Impl(std::unique_ptr<DesktopSource> source);
    ~Impl();

    void RejesterDataCallback(std::string key, DataCallback callback, KeyFrameStart start);
    void UnRejsterDataCallback(std::string key);
    void StartDispatch();
    void StopDispatch();
    void StopDispatchIfIdle();
    void GenerateMainKey();
    // The source's output call-back; output thread.
    void OnVideoFrame(const DesktopFrame& frame);

    std::atomic<int> m_encoderWidth{kDefaultWidth};
    std::atomic<int> m_encoderHeight{kDefaultHeight};

private:
    // True (and logged) when called from inside a call-back of this dispatcher.
    bool InsideCallback(const char* operation) const;
    // Under m_keyMutex: asks the source now and starts a new interval.
    void RequestKeyFrameLocked(std::chrono::steady_clock::time_point now);

    std::unique_ptr<DesktopSource> m_pScreenVideoSource;  // never null
    std::mutex m_controlMutex;                             // Start and Stop of the source
    std::mutex m_mutex;                                    // the table below
    std::map<std::string, DataCallback> m_callbacks;       // under m_mutex

    std::mutex m_keyMutex;
    bool m_keyRequested = false;  // a key frame was asked for at m_lastKeyRequest; under m_keyMutex
    std::chrono::steady_clock::time_point m_lastKeyRequest;  // under m_keyMutex
    bool m_keyRequestHeld = false;  // asked for within the interval; under m_keyMutex

    static thread_local const Impl* t_delivering;
};

thread_local const VideoSourceDispatcher::Impl* VideoSourceDispatcher::Impl::t_delivering = nullptr;

VideoSourceDispatcher::Impl::Impl(std::unique_ptr<DesktopSource> source) : m_pScreenVideoSource(std::move(source))
{
    if (!m_pScreenVideoSource)
        m_pScreenVideoSource = CreateScreenDesktopSource();
    m_pScreenVideoSource->SetOutput([this](const DesktopFrame& frame) { OnVideoFrame(frame); });
}

VideoSourceDispatcher::Impl::~Impl()
{
    // No frame reaches the table once Stop has returned, so the members the
    // call-back uses may go before the source itself.
    std::lock_guard<std::mutex> control(m_controlMutex);
    m_pScreenVideoSource->Stop();
}

bool VideoSourceDispatcher::Impl::InsideCallback(const char* operation) const
{
    if (t_delivering != this)
        return false;
    KSLOG(3) << operation << " refused: called from inside a stream call-back, which would deadlock";
    return true;
}

void VideoSourceDispatcher::Impl::RejesterDataCallback(std::string key, DataCallback callback, KeyFrameStart start)
{
    if (InsideCallback("RejesterDataCallback"))
        return;
    if (!callback) {
        KSLOG(2) << "RejesterDataCallback: empty call-back for " << key << " ignored";
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_callbacks.emplace(key, std::move(callback)).second)
            return;
        KSLOG(1) << "ScreenSync Start: " << key << " ,Size = " << m_callbacks.size();
    }
    if (start == KeyFrameStart::ByCaller)
        return;
    // The newcomer starts from the next frame the encoder begins: asked for
    // now, not at the next frame delivered (which would make it the one after,
    // a frame interval later), and never held back. Any frame delivered
    // before it is one the newcomer cannot decode yet.
    std::lock_guard<std::mutex> keyLock(m_keyMutex);
    RequestKeyFrameLocked(std::chrono::steady_clock::now());
}

void VideoSourceDispatcher::Impl::UnRejsterDataCallback(std::string key)
{
    if (InsideCallback("UnRejsterDataCallback"))
        return;
    std::lock_guard<std::mutex> control(m_controlMutex);
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_callbacks.erase(key) > 0)
            KSLOG(1) << "stop: " << key << " ,size = " << m_callbacks.size();
        if (key == kStopAllKey)
            m_callbacks.clear();
        empty = m_callbacks.empty();
    }
    if (empty)
        m_pScreenVideoSource->Stop();
}

void VideoSourceDispatcher::Impl::StartDispatch()
{
    if (InsideCallback("StartDispatch"))
        return;
    std::lock_guard<std::mutex> control(m_controlMutex);
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        count = m_callbacks.size();
    }
    if (count >= 1)
        (void)m_pScreenVideoSource->Start();
}

void VideoSourceDispatcher::Impl::StopDispatch()
{
    if (InsideCallback("StopDispatch"))
        return;
    std::lock_guard<std::mutex> control(m_controlMutex);
    m_pScreenVideoSource->Stop();
}

void VideoSourceDispatcher::Impl::StopDispatchIfIdle()
{
    if (InsideCallback("StopDispatchIfIdle"))
        return;
    std::lock_guard<std::mutex> control(m_controlMutex);
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        empty = m_callbacks.empty();
    }
    if (empty)
        m_pScreenVideoSource->Stop();
}

void VideoSourceDispatcher::Impl::RequestKeyFrameLocked(std::chrono::steady_clock::time_point now)
{
    m_keyRequested = true;
    m_lastKeyRequest = now;
    m_keyRequestHeld = false;
    m_pScreenVideoSource->RequestKeyFrame();
}

void VideoSourceDispatcher::Impl::GenerateMainKey()
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_keyMutex);
    if (!m_keyRequested || now - m_lastKeyRequest >= kKeyFrameInterval)
        RequestKeyFrameLocked(now);
    else
        m_keyRequestHeld = true;
}

void VideoSourceDispatcher::Impl::OnVideoFrame(const DesktopFrame& frame)
{
    ks::platform::stamps::Stamp(ks::platform::stamps::Stage::kDispatched, frame.timestamp);
    m_encoderWidth.store(frame.width);
    m_encoderHeight.store(frame.height);
    std::lock_guard<std::mutex> lock(m_mutex);
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> keyLock(m_keyMutex);
        if (m_keyRequestHeld && now - m_lastKeyRequest >= kKeyFrameInterval)
            RequestKeyFrameLocked(now);
    }
    // The source hands its bytes as const; consumers take them as char* and
    // only read (or copy) them.
    char* const data = reinterpret_cast<char*>(const_cast<unsigned char*>(frame.data));
    t_delivering = this;
    for (auto& entry : m_callbacks) {
        try {
            entry.second(data, frame.size, frame.timestamp);
        } catch (const std::exception& e) {
            KSLOG(3) << "call-back " << entry.first << " threw: " << e.what();
        } catch (...) {
            KSLOG(3) << "call-back " << entry.first << " threw";
        }
    }
    t_delivering = nullptr;
}

std::atomic<VideoSourceDispatcher*> VideoSourceDispatcher::m_pVideoSourceDispatcher{nullptr};
std::mutex VideoSourceDispatcher::m_dispatcherMutex;

VideoSourceDispatcher* VideoSourceDispatcher::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static VideoSourceDispatcher* const instance = [] {
        std::lock_guard<std::mutex> lock(m_dispatcherMutex);
        KSLOG(2) << "new VideoSourceDispatcher";
        auto* made = new VideoSourceDispatcher();
        m_pVideoSourceDispatcher.store(made, std::memory_order_release);
        return made;
    }();
    return instance;
}

VideoSourceDispatcher::VideoSourceDispatcher() : VideoSourceDispatcher(CreateScreenDesktopSource()) {}

VideoSourceDispatcher::VideoSourceDispatcher(std::unique_ptr<DesktopSource> source)
    : m_impl(std::make_unique<Impl>(std::move(source)))
{
}

VideoSourceDispatcher::~VideoSourceDispatcher()
{
    m_impl->UnRejsterDataCallback(kStopAllKey);
}

void VideoSourceDispatcher::RejesterDataCallback(std::string key, DataCallback callback)
{
    m_impl->RejesterDataCallback(std::move(key), std::move(callback), KeyFrameStart::AtOnce);
}

void VideoSourceDispatcher::RejesterDataCallback(std::string key, DataCallback callback, KeyFrameStart start)
{
    m_impl->RejesterDataCallback(std::move(key), std::move(callback), start);
}

void VideoSourceDispatcher::UnRejsterDataCallback(std::string key)
{
    m_impl->UnRejsterDataCallback(std::move(key));
}

void VideoSourceDispatcher::StartDispatch() { m_impl->StartDispatch(); }
void VideoSourceDispatcher::StopDispatch() { m_impl->StopDispatch(); }
void VideoSourceDispatcher::StopDispatchIfIdle() { m_impl->StopDispatchIfIdle(); }

void VideoSourceDispatcher::GenerateMainKey() { m_impl->GenerateMainKey(); }
int VideoSourceDispatcher::GetEncoderWidth() { return m_impl->m_encoderWidth.load(); }
int VideoSourceDispatcher::GetEncoderHeight() { return m_impl->m_encoderHeight.load(); }

}  // namespace Avhub
