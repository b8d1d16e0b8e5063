// Footing's own log lines: the module text is "ksexecutor" with its quotes.
#pragma once

#include <fmt/format.h>

#include "base/log/KsLog.h"

#define KS_FOOTING_BASENAME (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)
#define KS_FOOTING_LOG(fn, function, text) \
    ::ks::v3::fn(KS_FOOTING_BASENAME, __LINE__, function, "\"ksexecutor\"", std::string(text).c_str())
