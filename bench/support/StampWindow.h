// Reading the stage stamps (platform/stamps) of a benchmark's run.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/stamps/StageStamps.h"

namespace ksbench {

// The steady ns of the first stamp of `stage` in [from, to), -1 when none.
inline int64_t FirstStamp(const std::vector<ks::platform::stamps::Record>& records, ks::platform::stamps::Stage stage,
                          int64_t from, int64_t to = INT64_MAX)
{
    int64_t first = -1;
    for (const auto& r : records)
        if (r.stage == static_cast<uint32_t>(stage) && r.ns >= from && r.ns < to && (first < 0 || r.ns < first))
            first = r.ns;
    return first;
}

}  // namespace ksbench
