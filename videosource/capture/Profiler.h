// The profiler hooks of the capture and encode loops. No profiler client is
// built in: nothing is ever connected and messages go nowhere.
#pragma once

#include <string>

namespace videosource {

inline bool ProfilerConnected() { return false; }
inline void ProfilerMessage(const std::string&) {}

}  // namespace videosource
