// Inputdev's log lines: module "Inputdev", failed system calls written as
// "Error({}) when {}" or "Error({}) when {}: {}".
#pragma once

#include <fmt/format.h>

#include <string>

#include "base/log/KsLog.h"

#define KS_DEVICE_BASENAME (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)
#define KS_DEVICE_LOG(fn, function, text) \
    ::ks::v3::fn(KS_DEVICE_BASENAME, __LINE__, function, "Inputdev", std::string(text).c_str())
