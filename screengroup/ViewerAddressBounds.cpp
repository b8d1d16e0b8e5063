/*
 * Holds the viewer count allowed at each address and decides which connections an address must
 * give up. The two free functions keep no state: they work on a caller's snapshot and answer with
 * indices into it, valid only while that vector is unchanged. The list replaces its whole map
 * under a mutex.
 */
#include "screengroup/ViewerAddressBounds.h"

#include <algorithm>
#include <iterator>

void GroupAllowList::Set(std::set<std::string> addresses)
{
    GroupViewerCounts viewers;
    for (const std::string& address : addresses)
        viewers.emplace(address, 1u);
    Set(std::move(viewers));
}

void GroupAllowList::Set(GroupViewerCounts viewers)
{
    // Entries of 0 are removed before the lock is taken.
    for (auto it = viewers.begin(); it != viewers.end();)
        it = it->second == 0 ? viewers.erase(it) : std::next(it);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_viewers = std::move(viewers);
}

unsigned GroupAllowList::ViewersAt(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_viewers.find(address);
    return it == m_viewers.end() ? 0u : it->second;
}

std::vector<std::size_t> ViewersBeyondCount(const std::vector<AddressViewer>& held, std::size_t allowed)
{
    if (held.size() <= allowed)
        return {};
    std::vector<std::size_t> order(held.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Closed first: the quiet, then the newcomers, then the re-dials; the
    // newest place first within each.
    const auto rank = [&](std::size_t i) { return held[i].quiet ? 0 : held[i].redial ? 2 : 1; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        return held[a].place > held[b].place;
    });
    // With places 5, 7 and a quiet 3 and one allowed, the order is 3, 7, 5 and the first two are
    // cut: indices 2 and 1.
    order.resize(held.size() - allowed);
    return order;
}

std::size_t RedialOfClosed(const std::vector<AddressViewer>& held, const AddressViewer& closed,
                           std::chrono::steady_clock::time_point now)
{
    // The size of `held` means none found yet.
    std::size_t heir = held.size();
    for (std::size_t i = 0; i < held.size(); ++i) {
        const AddressViewer& v = held[i];
        if (v.redial || v.place <= closed.place || now - v.connected > kViewerExcessGrace)
            continue;
        if (heir == held.size() || v.place > held[heir].place)
            heir = i;
    }
    return heir;
}
