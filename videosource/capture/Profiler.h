// The profiler hooks of the capture and encode loops. No profiler client is
// built in: nothing is ever connected, messages go nowhere and no debugging
// parameter is ever registered.
#pragma once

#include <functional>
#include <string>

namespace videosource {

inline bool ProfilerConnected() { return false; }
inline void ProfilerMessage(const std::string&) {}

}  // namespace videosource

namespace profplus {

// Whether a profiler is attached to the process (never, here).
inline bool Preprocess() { return false; }

// Offers a boolean debugging parameter, initially `initial`, to the attached
// profiler, which would call `changed` with each new value on its own thread.
// Without a profiler the parameter is dropped at once.
inline void ParameterRegister(const std::string& /*name*/, bool /*initial*/,
                              std::function<void(bool)> /*changed*/)
{
}

}  // namespace profplus
