// The running program's own process: its priority and its end.
#pragma once

namespace ks::platform {

// Raises this process's scheduling priority a little (nice -5). Needs the
// right to do so; false (and nothing changed) without it.
bool RaiseProcessPriority();

// Ends this process at once with `code`: no destructors, no atexit handlers,
// and no other process is touched.
[[noreturn]] void EndThisProcess(int code);

}  // namespace ks::platform
