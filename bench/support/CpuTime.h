// CPU time for the benchmarks' figures: user plus system seconds, of this
// process (every thread of it) or of a child reaped with wait4.
#pragma once

#include <sys/resource.h>

namespace ksbench {

inline double CpuSeconds(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return CpuSeconds(u);
}

}  // namespace ksbench
