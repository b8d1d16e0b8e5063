#include "screengroup/ViewerLinkRules.h"

#include <algorithm>

#include "stream_dispatch/VideoSourceDispatcher.h"

std::chrono::milliseconds LinkQuietFor(const ksnet::TcpLinkState& link)
{
    const std::chrono::milliseconds since{link.sinceAckMs};
    if (link.unackedSegments > 0)
        return since;  // retransmitted until acknowledged
    if (link.notSentBytes > 0)  // nothing in flight: the window is shut, and probed
        return link.unansweredProbes >= kUnansweredWindowProbes ? since : std::chrono::milliseconds{0};
    // Idle: keep-alive probes, a second apart.
    return link.unansweredProbes > 0 ? since : std::chrono::milliseconds{0};
}

bool LinkGone(const ksnet::TcpLinkState& link)
{
    const std::chrono::milliseconds quiet = LinkQuietFor(link);
    const std::chrono::milliseconds roundTrips{static_cast<long long>(link.rttUs) * kRoundTripsBeforeGone / 1000};
    if (quiet < std::max(kViewerQuietBeforeReplaced, roundTrips))
        return false;
    // Data in flight waits for its acknowledgement from the moment it is
    // sent, and after a long time of nothing sent the last one heard is old:
    // only a retransmission timer that fired again and again says nobody
    // answers. Otherwise probes went unanswered (LinkQuietFor).
    if (link.unackedSegments > 0)
        return link.retransmits >= kRetransmitsBeforeGone || link.backoff >= kRetransmitsBeforeGone;
    return true;
}

bool FallsBehind(const ViewerBacklog& backlog, const ViewerLink& link)
{
    if (!link.timed || link.rate == 0 || link.senderLimited)
        return false;
    const long double waits =
        static_cast<long double>(backlog.waiting) - static_cast<long double>(std::min(backlog.inFlight, backlog.waiting));
    const long double limit =
        static_cast<long double>(link.rate) * std::chrono::duration<long double>(kViewerBehindLimit).count();
    return waits > limit;
}

bool IsPastFrame(std::chrono::milliseconds waited, unsigned long long ahead, const ViewerLink& link)
{
    if (!link.timed)
        return false;
    long double allowedMs = link.rttUs / 1000.0L + static_cast<long double>(kViewerBehindLimit.count());
    if (link.rate != 0)
        allowedMs += static_cast<long double>(ahead) * 1000.0L / static_cast<long double>(link.rate);
    return static_cast<long double>(waited.count()) > allowedMs;
}

void LinkRateAverage::Add(const LinkReading& reading)
{
    const double dt = reading.dt.count();
    if (dt <= 0)
        return;
    m_clock += dt;
    const std::chrono::duration<double> window = std::clamp<std::chrono::duration<double>>(
        3 * reading.roundTrip, kViewerRateWindow, kViewerRateWindowMost);
    while (!m_readings.empty() && m_clock - m_readings.front().at >= 2 * window.count())
        Forget();
    // Nothing delivered with nothing in flight: idle, or a shut window (a
    // paused reader); the rate the link had stands until it is forgotten.
    if (reading.delivered == 0 && !reading.inFlight)
        return;
    // A stream held back by its sender: the link carried all it was given,
    // a lower bound only, which neither lowers the rate nor tells one.
    const bool senderLimited = reading.appLimited || !reading.queuedBehind;
    if (senderLimited && (m_readings.empty() || static_cast<double>(reading.delivered) / dt < Rate()))
        return;
    m_readings.push_back({dt, reading.delivered, m_clock});
    m_seconds += dt;
    m_delivered += reading.delivered;
    while (m_readings.size() > 1 && m_seconds - m_readings.front().seconds >= window.count())
        Forget();
}

void LinkRateAverage::Forget()
{
    m_seconds -= m_readings.front().seconds;
    m_delivered -= m_readings.front().delivered;
    m_readings.pop_front();
    if (m_readings.empty()) {
        m_seconds = 0;
        m_delivered = 0;
    }
}

double LinkRateAverage::Rate() const
{
    return m_seconds > 0 ? static_cast<double>(m_delivered) / m_seconds : 0;
}

void ViewerKeyFramePacer::Ask(Clock::time_point now)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_askedOnce && now - m_last < kViewerKeyFrameGap) {
            m_held = true;
            return;
        }
        m_askedOnce = true;
        m_last = now;
        m_held = false;
    }
    Request();
}

void ViewerKeyFramePacer::AskAtOnce(Clock::time_point now)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_askedOnce = true;
        m_last = now;
        m_held = false;
    }
    Request();
}

void ViewerKeyFramePacer::Serve(Clock::time_point now)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_held || now - m_last < kViewerKeyFrameGap)
            return;
        m_last = now;
        m_held = false;
    }
    Request();
}

void ViewerKeyFramePacer::Request()
{
    ++m_asked;
    if (m_dispatcher)
        m_dispatcher->GenerateMainKey();
}
