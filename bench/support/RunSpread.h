// How the benchmarks quote a figure measured in several runs: the median,
// with the lowest and the highest run as its range. On a machine shared with
// other work a single run, or the best one, says more about the neighbours
// than about the program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ksbench {

struct RunSpread {
    double median = 0;
    double low = 0;
    double high = 0;
    std::size_t runs = 0;
};

inline RunSpread SpreadOf(std::vector<double> values)
{
    RunSpread s;
    s.runs = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    s.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    s.low = values.front();
    s.high = values.back();
    return s;
}

}  // namespace ksbench
