// The one ordering rule of every backend registry (capturers, encoders,
// decoders, renderers, sinks): candidates by descending priority, equal
// priorities in the order of the list, and a negative priority meaning "not
// to be used". Header only, so a registry in a library that links nothing
// else may use it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace ks {

// Calls the candidate's own Priority().
struct OwnPriority {
    template <typename Candidate>
    int64_t operator()(const Candidate& candidate) const
    {
        return candidate->Priority();
    }
};

// Stably sorted by descending priority. Each priority is read once, so a
// priority that changes meanwhile (one read from the environment) cannot
// reorder the list between two comparisons.
template <typename Candidate, typename PriorityOf = OwnPriority>
std::vector<Candidate> ByPriority(std::vector<Candidate> candidates, PriorityOf priorityOf = {})
{
    std::vector<std::pair<int64_t, Candidate>> keyed;
    keyed.reserve(candidates.size());
    for (auto& c : candidates)
        keyed.emplace_back(priorityOf(c), std::move(c));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
    std::vector<Candidate> sorted;
    sorted.reserve(keyed.size());
    for (auto& k : keyed)
        sorted.push_back(std::move(k.second));
    return sorted;
}

// The leading candidates up to (without) the first of negative priority: of
// a list sorted by ByPriority, the usable ones.
template <typename Candidate, typename PriorityOf = OwnPriority>
std::vector<Candidate> UpToFirstNegative(const std::vector<Candidate>& candidates, PriorityOf priorityOf = {})
{
    std::vector<Candidate> usable;
    for (const auto& c : candidates) {
        if (priorityOf(c) < 0)
            break;
        usable.push_back(c);
    }
    return usable;
}

}  // namespace ks
