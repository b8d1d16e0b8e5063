#include "projection/StreamView.h"

#include <QByteArray>
#include <QtGlobal>

#include <exception>
#include <utility>
#include <vector>

#include "platform/log/Logger.h"
#include "platform/stamps/StageStamps.h"

StreamView::~StreamView() { Close(); }

void StreamView::SetSource(std::shared_ptr<StreamSource> source)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_source = std::move(source);
}

void StreamView::Open(uint32_t windowId)
{
    ks::platform::stamps::Stamp(ks::platform::stamps::Stage::kViewOpen, 0);
    {
        std::lock_guard<std::mutex> lock(m_feedMutex);
        if (m_state != SinkState::None)
            return;
        m_state = SinkState::Opening;
    }
    // Read here: the sink's threads never read the environment, which the
    // GUI thread's side may be changing meanwhile.
    const std::string display = qgetenv("DISPLAY").toStdString();
    try {
        m_opener = std::thread([this, windowId, display] { OpenOn(windowId, display); });
    } catch (const std::exception& e) {
        KSLOG(3) << "Open video codec failed: " << e.what();
        std::lock_guard<std::mutex> lock(m_feedMutex);
        m_state = SinkState::Failed;
        m_backlog.Clear();
    }
}

void StreamView::OpenOn(uint32_t windowId, const std::string& display)
{
    std::string uuid;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        if (m_source)
            uuid = m_source->Uuid();
    }
    auto sink = std::make_unique<VidsinkApi>();
    sink->RegisterRenderAreaChangedNotify([this](VskRect area) { OnRenderAreaChangedNotify(area); });
    // On the sink's worker, which the feeding thread may be waiting for while
    // it holds the feed mutex: the request takes only the limiter's lock.
    sink->RegisterDecodeErrorNotify([this] { RequestKeyFrame("a decoding error dropped pictures"); });
    {
        std::lock_guard<std::mutex> lock(m_ratioMutex);
        sink->SetAspectRatioMode(m_aspectMode);
    }
    sink->SetCodec("h264");
    sink->SetWindowId(windowId);
    sink->SetDisplayName(display);
    // Without the feed mutex: frames that arrive meanwhile are kept.
    ks::platform::stamps::Stamp(ks::platform::stamps::Stage::kSinkOpening, 0);
    const bool open = sink->Open();
    ks::platform::stamps::Stamp(ks::platform::stamps::Stage::kSinkOpened, 0);
    bool missed = false;
    {
        std::lock_guard<std::mutex> lock(m_feedMutex);
        if (m_closing.load()) {
            sink->Close();
            return;
        }
        m_sink = std::move(sink);
        m_state = open ? SinkState::Open : SinkState::Failed;
        if (!open) {
            KSLOG(2) << "Open video codec failed.";
            m_backlog.Clear();
            return;
        }
        {
            // A ratio switched while the sink was opening.
            std::lock_guard<std::mutex> ratioLock(m_ratioMutex);
            m_readySink = m_sink.get();
            m_sink->SetAspectRatioMode(m_aspectMode);
        }
        m_keyFrameFed = m_backlog.HasKeyFrame();
        missed = m_backlog.MissedKeyFrame() && !m_keyFrameFed;
        // All of them decode (each picture needs the ones before it), only the
        // newest is drawn: the view starts at the stream's present.
        std::vector<std::vector<uint8_t>> frames = m_backlog.Take();
        if (!frames.empty()) {
            KSLOG(1) << uuid << ", sink open, decoding " << frames.size() << " frames kept from the last key frame";
            m_sink->ForceFeedFrames(std::move(frames));
        }
    }
    if (missed)
        RequestKeyFrame("frames came without a key frame");
}

void StreamView::Feed(const uint8_t* data, size_t size)
{
    // A frame that announced no bytes has nothing to decode; the sink takes
    // 32-bit sizes (also with the units joined in front).
    if (!data || size == 0 || size > UINT32_MAX - PictureJoiner::kMaxBytes)
        return;
    bool ask = false;
    const char* why = "no key frame to start decoding from";
    {
        std::lock_guard<std::mutex> lock(m_feedMutex);
        if (m_closing.load())
            return;
        // Alone, units without a picture would make the decoder ask for the
        // key frame they belong to.
        if (!m_joiner.Join(data, size))
            return;
        if (m_state == SinkState::None || m_state == SinkState::Opening) {
            m_backlog.Add(data, size);
            return;
        }
        if (m_state == SinkState::Failed)
            return;
        if (ClassifyAccessUnit(data, size).StartsGroup()) {
            m_keyFrameFed = true;
            m_droppingToKey = false;
        }
        if (m_droppingToKey) {
            // Asked for once the sink has room again: while it stays full
            // (its display stopped) a key frame would be dropped as well,
            // and the stream's other viewers pay for every one.
            why = "a full sink dropped a frame";
            ask = m_sink->WaitForRoom(0);
        } else {
            ask = !m_keyFrameFed;
        }
        // The sink refuses while more than 5 frames wait. Not reading the
        // stream meanwhile pushes back on the source; the wait blocks until
        // the sink's worker takes a frame, and wakes now and then to see
        // whether the view is closing (nothing else would wake it then).
        const auto fullSince = std::chrono::steady_clock::now();
        while (!m_droppingToKey && !m_closing.load()) {
            if (m_sink->TryFeedData(data, uint32_t(size)))
                break;
            if (m_dropWhenFull.load() && std::chrono::steady_clock::now() - fullSince >= kFullSinkWait) {
                // The frames after this one need it: none is decoded before
                // the next key frame, asked for once the sink has room.
                m_droppingToKey = true;
                ask = false;
                break;
            }
            m_sink->WaitForRoom(kClosingRecheckMs);
        }
    }
    if (ask)
        RequestKeyFrame(why);
}

void StreamView::BeginClose() { m_closing.store(true); }

void StreamView::Close()
{
    m_closing.store(true);
    // A sink still opening is waited for (it sees the closing flag and goes).
    if (m_opener.joinable())
        m_opener.join();
    {
        // A ratio switch in progress on another thread ends before the sink
        // is freed; later ones only store the mode.
        std::lock_guard<std::mutex> lock(m_ratioMutex);
        m_readySink = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_feedMutex);
        {
            std::lock_guard<std::mutex> areaLock(m_areaMutex);
            m_renderArea = VskRect{};
        }
        if (m_sink) {
            m_sink->Close();
            m_sink.reset();
        }
        m_state = SinkState::None;
        m_keyFrameFed = false;
        m_droppingToKey = false;
        m_backlog.Clear();
        m_closing.store(false);
    }
}

void StreamView::SetAspectRatioMode(VskAspectRatioMode mode)
{
    // Without the feed mutex (a feeder may hold it while it waits for room):
    // the sink takes its ratio from any thread. A sink still opening takes
    // the stored mode when it is ready.
    std::lock_guard<std::mutex> lock(m_ratioMutex);
    m_aspectMode = mode;
    if (m_readySink)
        m_readySink->SetAspectRatioMode(mode);
}

bool StreamView::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_feedMutex);
    return m_state == SinkState::Open;
}

VskRect StreamView::RenderArea()
{
    std::lock_guard<std::mutex> lock(m_areaMutex);
    return m_renderArea;
}

void StreamView::OnRenderAreaChangedNotify(VskRect area)
{
    KSLOG(1) << "ChangedNotify:" << area.x << "," << area.y << "," << area.width << "," << area.height;
    std::lock_guard<std::mutex> lock(m_areaMutex);
    m_renderArea = area;
}

void StreamView::RequestKeyFrame(const char* why)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    if (!m_source || !m_limiter.Admit(std::chrono::steady_clock::now()))
        return;
    KSLOG(1) << m_source->Uuid() << ", key frame requested: " << why;
    m_source->RequestKeyFrame();
}
