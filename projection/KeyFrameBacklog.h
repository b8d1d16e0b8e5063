// The compressed video frames a window cannot show yet (its sink is still
// opening, or the window is not made yet), kept from the latest key frame on
// so that the first picture needs no second key frame from the sender: a
// sender may send its only key frame at the start and never another. And the
// pace of the key-frame requests a window sends when it has none.
//
// Threads: not synchronised; their owner's lock guards them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "viewdeck_export.h"

// What one H.264 access unit (Annex B) holds, as far as starting a decoder
// is concerned.
struct VIEWDECK_EXPORT AccessUnitKind {
    bool idr = false;             // an IDR slice: decoding can start here
    bool parameterSets = false;   // a sequence parameter set
    bool slice = false;           // any picture slice

    // Decoding can start at this unit (or at the parameter sets in front of it).
    bool StartsGroup() const { return idr || parameterSets; }
};

VIEWDECK_EXPORT AccessUnitKind ClassifyAccessUnit(const uint8_t* data, size_t size);

// Units without a picture (parameter sets, as the group video format sends
// them in packets of their own) held for the picture that follows, so that
// the two go on as one access unit: alone, a decoder takes them for a damaged
// picture. At most kMaxBytes wait; a unit beyond that goes on with them.
class VIEWDECK_EXPORT PictureJoiner {
public:
    static constexpr size_t kMaxBytes = 64 * 1024;

    // Takes one unit. False: it was held, nothing goes on yet. True: `data`
    // and `size` now name what goes on (the held units and this one), valid
    // until the next call.
    bool Join(const uint8_t*& data, size_t& size);
    void Clear();

private:
    std::vector<uint8_t> m_held;
    std::vector<uint8_t> m_joined;
};

class VIEWDECK_EXPORT KeyFrameBacklog {
public:
    // A group longer than this (5 s at 30 fps) or larger is given up whole:
    // decoding it at once would hold back the live picture, and the sender is
    // asked for a fresh key frame instead.
    static constexpr size_t kMaxFrames = 150;
    static constexpr size_t kMaxBytes = 24 * 1024 * 1024;

    // Keeps the frame when it starts a group (dropping the group before it)
    // or continues the kept group; a frame with no group to belong to, or one
    // that would pass a cap, leaves the backlog without a key frame.
    void Add(const uint8_t* data, size_t size);

    // Whether the kept frames start at a key frame; false when empty.
    bool HasKeyFrame() const { return !m_frames.empty(); }
    // Whether frames arrived that could not be kept for want of a key frame
    // (the sender should be asked for one).
    bool MissedKeyFrame() const { return m_missed; }
    size_t FrameCount() const { return m_frames.size(); }

    // The kept frames in arrival order; the backlog is empty afterwards.
    std::vector<std::vector<uint8_t>> Take();
    void Clear();

private:
    std::vector<std::vector<uint8_t>> m_frames;
    size_t m_bytes = 0;
    bool m_missed = false;
    // The kept frames so far hold parameter sets but no picture, so an IDR
    // that follows belongs to them.
    bool m_onlyParameterSets = false;
};

// Lets a key-frame request through at most every kInterval: the source
// answers each with a key frame, the largest frame it sends, and a decoder
// that misses several in a row would otherwise ask with every frame.
class VIEWDECK_EXPORT KeyFrameRequestLimiter {
public:
    static constexpr std::chrono::milliseconds kInterval{500};

    // Whether a request made at `now` goes out; the interval counts from the
    // last one that did.
    bool Admit(std::chrono::steady_clock::time_point now);

private:
    bool m_sent = false;
    std::chrono::steady_clock::time_point m_last{};
};
