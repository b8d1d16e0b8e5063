#include "projection/KeyFrameBacklog.h"

#include <utility>

AccessUnitKind ClassifyAccessUnit(const uint8_t* data, size_t size)
{
    AccessUnitKind kind;
    if (!data)
        return kind;
    // Each NAL unit follows a 00 00 01 start code (a 4-byte code ends the same way).
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const int type = data[i + 3] & 0x1F;
        if (type == 5)
            kind.idr = true;
        else if (type == 7)
            kind.parameterSets = true;
        if (type >= 1 && type <= 5) {
            // Parameter sets come before the first slice, and the first
            // slice tells whether the picture is an IDR one: the rest of a
            // large frame need not be scanned.
            kind.slice = true;
            break;
        }
        i += 3;
    }
    return kind;
}

bool PictureJoiner::Join(const uint8_t*& data, size_t& size)
{
    if (!ClassifyAccessUnit(data, size).slice && m_held.size() + size <= kMaxBytes) {
        m_held.insert(m_held.end(), data, data + size);
        return false;
    }
    if (m_held.empty())
        return true;
    m_joined.swap(m_held);
    m_held.clear();
    m_joined.insert(m_joined.end(), data, data + size);
    data = m_joined.data();
    size = m_joined.size();
    return true;
}

void PictureJoiner::Clear()
{
    m_held.clear();
    m_joined.clear();
}

void KeyFrameBacklog::Add(const uint8_t* data, size_t size)
{
    if (!data || size == 0)
        return;
    const AccessUnitKind kind = ClassifyAccessUnit(data, size);
    const bool continuesParameterSets = m_onlyParameterSets && kind.idr && !kind.parameterSets;
    if (kind.StartsGroup() && !continuesParameterSets) {
        m_frames.clear();
        m_bytes = 0;
        m_missed = false;
        m_onlyParameterSets = !kind.slice;
    } else if (m_frames.empty()) {
        m_missed = true;  // no key frame to decode it from
        return;
    } else if (m_frames.size() >= kMaxFrames || m_bytes + size > kMaxBytes) {
        Clear();
        m_missed = true;
        return;
    } else if (kind.slice) {
        m_onlyParameterSets = false;
    }
    m_frames.emplace_back(data, data + size);
    m_bytes += size;
}

std::vector<std::vector<uint8_t>> KeyFrameBacklog::Take()
{
    std::vector<std::vector<uint8_t>> frames = std::move(m_frames);
    Clear();
    return frames;
}

void KeyFrameBacklog::Clear()
{
    m_frames.clear();
    m_bytes = 0;
    m_onlyParameterSets = false;
}

bool KeyFrameRequestLimiter::Admit(std::chrono::steady_clock::time_point now)
{
    if (m_sent && now - m_last < kInterval)
        return false;
    m_sent = true;
    m_last = now;
    return true;
}
