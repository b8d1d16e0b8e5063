// The rules of a group video viewer's link, said once: when a link is gone,
// when a viewer is behind, when a frame is the past, the rate and round trip
// they read, and the pacer of the key frames viewers cause. Small pure
// functions of the kernel's numbers (ksnet::TcpLinkState) and of the
// server's own estimates (ViewerLink), beside their table tests
// (tests/screengroup/ViewerLinkRulesTest.cpp); the server
// (ScreenGroupTcpServer.h) reads the link and calls them.
//
// What waits: a frame is dropped whole, and so is every frame after it up
// to the next key frame that finds the viewer within its bounds, when it
// would not fit in kViewerQueueBytes; when what waits unsent behind the
// frame on its way (behind a key frame on its way, if one is) would take
// longer than kViewerBehindLimit at the rate the link delivers
// (FallsBehind: what is in flight is on its way, however long the round
// trip grew); or
// when the oldest frame still in the server's queue waited longer than the
// round trip, its crossing and kViewerBehindLimit (IsPastFrame: a reader
// that paused is not sent the pictures that waited). A slow but wide link
// thus gets every picture, a narrow one the present at a lower rate. Viewer
// sockets tell the server they are writable only while less than
// kViewerNotSentLowWater waits unsent in the kernel, so what a link cannot
// take yet stays where it can be dropped. A viewer that drops asks for a
// key frame then, through the pacer (with a key frame still on its way to
// it, once that one is through); it resumes at the first key frame that
// finds it within its bounds, the others' or its own. One that came before
// it caught up is followed by one of its own as soon as it fits again, no
// sooner than its link carries the one before; the pacer's gap is the
// others' price, not a wait of its own. When none came at all it asks
// again every kViewerKeyFrameGap (an encoder makes key frames only when
// asked).
//
// Key frames: the stream is encoded once for every viewer. The key frames
// viewers cause (a newcomer's start, a dropping viewer's) go through one
// pacer per server (ViewerKeyFramePacer): at most one every
// kViewerKeyFrameGap, a request within the gap served at its end; a
// newcomer that would be alone gets one at once. A newcomer that replaces a
// viewer (its decoder has pictures of the stream already) gets nothing
// before a key frame; the others get the stream from their next frame.
//
// When a link is gone: a viewer is closed when its link brought nothing back
// for its owner's silence bound (ScreenGroupTcpServerManager::
// SetViewerSilenceLimit) while something waited for it (LinkQuietFor),
// never because its receive window stays shut while its kernel answers the
// probes: a paused reader keeps its connection. A newcomer from its address
// may take its place once LinkGone says so. The kernel's own bound
// (TCP_USER_TIMEOUT) is off on viewer sockets: Linux also aborts on it a
// connection whose window stays shut.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>

#include "groupcast_export.h"
#include "platform/net/Socket.h"

namespace Avhub {
class VideoSourceDispatcher;
}

// A viewer's queue: at 1080p30 screen content some seconds of stream, and
// room for several 4K key frames.
constexpr std::size_t kViewerQueueBytes = 8u * 1024u * 1024u;
// What may wait for a viewer beyond its link's round trip, at the rate the
// link delivers; what a member shows is at most about this much behind the
// source, beside a key frame's own way.
constexpr std::chrono::milliseconds kViewerBehindLimit{1000};
// The key frames viewers cause, at most one this often for each server: a
// narrow, slow or reconnecting viewer, or a loop of connects, costs the
// others no more.
constexpr std::chrono::milliseconds kViewerKeyFrameGap{2000};
// What a viewer's kernel may hold unsent: some 100 ms of a 10 Mbit/s
// stream, a whole picture of a still desktop.
constexpr std::size_t kViewerNotSentLowWater = 128u * 1024u;
// A link is gone (a newcomer from its address may take its place) when
// nothing came back on it this long and kRoundTripsBeforeGone round trips,
// while its retransmission timer fired kRetransmitsBeforeGone times in a
// row, or while probes went unanswered.
constexpr std::chrono::milliseconds kViewerQuietBeforeReplaced{1000};
constexpr unsigned kRoundTripsBeforeGone = 4;
constexpr unsigned kRetransmitsBeforeGone = 2;
// A viewer whose receive window is shut is probed by its kernel at intervals
// that double (some 13 s apart after 20 s, 26 s after 40 s), and every
// answer counts as heard; one lost on a lossy link is no lost link, so this
// many unanswered in a row are.
constexpr unsigned kUnansweredWindowProbes = 2;
// The worker reads each viewer's link state at most this often.
constexpr std::chrono::milliseconds kViewerLinkWatchGap{20};

// How long the link has brought nothing back while something waited for it
// (data in flight or held back by a shut window, or a keep-alive probe that
// went unanswered); 0 while nothing waits or what waits is answered.
GROUPCAST_EXPORT std::chrono::milliseconds LinkQuietFor(const ksnet::TcpLinkState& link);

// The link is gone: see kViewerQuietBeforeReplaced. A link that answers
// is never gone, also when a picture or a keep-alive waits for its answer
// after a long time of nothing sent.
GROUPCAST_EXPORT bool LinkGone(const ksnet::TcpLinkState& link);

// A viewer's link as the lateness rules read it: the kernel's counters and
// the server's own estimate of the link's rate, as the worker read them
// last.
struct ViewerLink {
    // The kernel tells its figures of the path (ksnet::TcpLinkState::
    // pathTold); without them the lateness rules hold nothing late, and a
    // viewer is bounded by its queue's bytes only.
    bool timed = false;
    unsigned long long bytesAcked = 0;  // the kernel's, since the connection began
    unsigned notSentBytes = 0;          // the kernel's
    unsigned rttUs = 0;                 // the kernel's smoothed round trip
    // Bytes a second the link delivers (LinkRateAverage); 0 before it is known.
    unsigned long long rate = 0;
    // The kernel's last delivery sample was held back by the sender.
    bool senderLimited = false;
};

// What waits for a viewer, in bytes.
struct ViewerBacklog {
    // Queued behind the frame on its way (behind the newest key frame on its
    // way, when one is), in the server's queue and in the socket.
    unsigned long long waiting = 0;
    // Of those, sent and not acknowledged yet.
    unsigned long long inFlight = 0;
};

// What waits beyond what is in flight would take longer than
// kViewerBehindLimit to cross at the link's rate. What is in flight is on
// its way, however long its round trip: a path whose delay grew during a
// broadcast (a VPN came up, a Wi-Fi roamed) holds more in flight, none of
// it late, and the kernel's floor of the round trip stays the old one for
// minutes. A rate not known yet, or a kernel sample held back by the
// sender having little to send, proves nothing: a viewer really behind
// gives its kernel more than the link carries, and the next reading says
// so.
GROUPCAST_EXPORT bool FallsBehind(const ViewerBacklog& backlog, const ViewerLink& link);

// A frame that has waited `waited` in the server's queue, queued with
// `ahead` bytes not acknowledged up to its end (its own included), is the
// past: it waited a round trip, the crossing of those bytes and
// kViewerBehindLimit more (its reader paused, or the rate read last is no
// more the link's).
GROUPCAST_EXPORT bool IsPastFrame(std::chrono::milliseconds waited, unsigned long long ahead,
                                  const ViewerLink& link);

// The rate a viewer's link delivers: the bytes acknowledged over the last
// three round trips of the path (its floor, the kernel's tcpi_min_rtt; at
// least kViewerRateWindow, at most kViewerRateWindowMost) of the time the
// link had more to carry than it took. The kernel's own delivery rate is
// one sample of the last round trip, and on a link that a reader's window
// clocks it swings by orders of magnitude. A reading that found data in
// flight and nothing delivered counts while more waited behind it:
// acknowledgements come in bursts, a round trip apart on a far link, and
// the link's rate is what they carry over time, not within a burst. A
// reading while the stream was application-limited (the kernel's
// app-limited flag, or nothing queued behind what is in flight: on a far
// link a still desktop always has a little in flight) tells what the
// stream sent, not what the link carries: it never lowers the rate. A
// reading with nothing in flight and nothing delivered (the link idle, or
// the reader's window shut) proves nothing. What was read more than two
// windows ago is forgotten all the same: a link that carried a still
// desktop or a paused reader for a while tells its rate anew, once it has
// more to carry than it takes.
constexpr std::chrono::milliseconds kViewerRateWindow{1000};
constexpr std::chrono::milliseconds kViewerRateWindowMost{10000};

// One reading of a link, as the worker takes it.
struct LinkReading {
    std::chrono::duration<double> dt{0};  // since the reading before
    unsigned long long delivered = 0;     // bytes acknowledged within dt
    bool inFlight = false;                // data waited for its acknowledgement
    bool queuedBehind = false;            // more waited behind it, unsent, in the kernel or the server's queue
    bool appLimited = false;              // the kernel's last delivery sample was application-limited
    std::chrono::microseconds roundTrip{0};  // the path's floor (the kernel's minimum)
};

class GROUPCAST_EXPORT LinkRateAverage {
public:
    void Add(const LinkReading& reading);
    double Rate() const;  // bytes a second; 0 before the first delivery

private:
    struct Reading {
        double seconds;
        unsigned long long delivered;
        double at;  // the time of the reading, in seconds of all the readings
    };
    void Forget();  // the oldest reading
    std::deque<Reading> m_readings;  // oldest first, within the window
    double m_seconds = 0;  // of the readings kept
    unsigned long long m_delivered = 0;
    double m_clock = 0;  // seconds of all the readings
};

// The key frames that the viewers of one server cause, paced: at most one
// asked of the dispatcher every kViewerKeyFrameGap; a request within the
// gap is held and served at its end (Serve). Any thread; its mutex guards
// its own state only and is never held while it asks the dispatcher.
class GROUPCAST_EXPORT ViewerKeyFramePacer {
public:
    using Clock = std::chrono::steady_clock;
    explicit ViewerKeyFramePacer(Avhub::VideoSourceDispatcher* dispatcher) : m_dispatcher(dispatcher) {}
    // A viewer needs a key frame: asked for now when the gap has passed,
    // else at its end.
    void Ask(Clock::time_point now);
    // Asked for now whatever the gap (a viewer that would be alone costs
    // nobody else); the gap starts again.
    void AskAtOnce(Clock::time_point now);
    // A held request whose gap has passed is asked for. The worker, often.
    void Serve(Clock::time_point now);
    // Requests passed to the dispatcher so far.
    unsigned long long Asked() const { return m_asked.load(); }

private:
    void Request();

    Avhub::VideoSourceDispatcher* const m_dispatcher;
    std::mutex m_mutex;
    bool m_askedOnce = false;   // under m_mutex
    Clock::time_point m_last{};  // the last request passed on, under m_mutex
    bool m_held = false;         // a request waits for the gap's end, under m_mutex
    std::atomic<unsigned long long> m_asked{0};
};
