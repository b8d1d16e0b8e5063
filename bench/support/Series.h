// One figure of a benchmark over its runs, printed as its median and range:
// on a machine shared with builds a single run says little, and the best of
// several flatters. And the load the figures were taken under.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/RunSpread.h"

namespace ksbench {

class Series {
public:
    void Add(double v) { m_values.push_back(v); }
    bool empty() const { return m_values.empty(); }
    double Median() const { return SpreadOf(m_values).median; }
    // "median [min - max]" with `precision` decimals; "n/a" without values.
    std::string Text(int precision = 1) const
    {
        if (m_values.empty())
            return "n/a";
        const RunSpread s = SpreadOf(m_values);
        char text[96];
        std::snprintf(text, sizeof text, "%.*f [%.*f - %.*f]", precision, s.median, precision, s.low, precision,
                      s.high);
        return text;
    }

private:
    std::vector<double> m_values;
};

// The load average, one line: "load average <when>: 1 5 15 (1, 5, 15 min)".
inline void PrintLoad(const char* when)
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f (1, 5, 15 min)\n", when, load[0], load[1], load[2]);
}

}  // namespace ksbench
