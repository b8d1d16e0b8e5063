// The logging facade of Footing and of the libraries built on it.
//
// One spdlog logger, "kslog", made on first use and configured only from the
// environment (KSLOG_APP_NAME, KSLOG_FILE_DIR, KSLOG_FILE_MAX_KEEP_DAYS,
// KSLOG_FILE_MAX_MEGABYTES, KSLOG_FILE_TOTAL_MAX_MEGABYTES, KSLOG_LEVEL,
// KSLOG_SINKS, KSLOG_REMOTE_HOST, KSLOG_REMOTE_PORT, KSLOG_EXTRA_DATA).
//
// Every function may be called from any thread and never throws; lines are
// written synchronously on the calling thread. A null text is written as
// "(null)". Callers pass their source file's base name, the line, the
// function name and their module name; the body reads
// "[module:file:line:function()] message", and the message is written as it
// is (braces and % signs included).
#pragma once

#include "footing_export.h"

namespace ks::v3 {

enum class LogLevel { kTrace = 0, kDebug = 1, kInfo = 2, kWarning = 3, kError = 4, kCritical = 5, kOff = 6 };

// Sets KSLOG_APP_NAME to `appName` (when non-null and not empty), then makes
// sure the logger exists. After the first initialisation only the variable
// changes: the logger keeps its name, folder and sinks.
FOOTING_EXPORT void InitLog(const char* appName);

// The message unchanged at `level`; kOff lines are always written.
FOOTING_EXPORT void Log(LogLevel level, const char* message);

FOOTING_EXPORT void Logt(const char* file, int line, const char* function, const char* module, const char* message);
FOOTING_EXPORT void Logd(const char* file, int line, const char* function, const char* module, const char* message);
FOOTING_EXPORT void Logi(const char* file, int line, const char* function, const char* module, const char* message);
FOOTING_EXPORT void Logw(const char* file, int line, const char* function, const char* module, const char* message);
FOOTING_EXPORT void Loge(const char* file, int line, const char* function, const char* module, const char* message);
FOOTING_EXPORT void Logc(const char* file, int line, const char* function, const char* module, const char* message);

// The facade logger's level; other loggers keep theirs.
FOOTING_EXPORT void SetLogLevel(LogLevel level);

FOOTING_EXPORT void FlushLog();

// The log folder as the options give it on the first call (KSLOG_FILE_DIR,
// else log_dir, else <roaming application data>/<application>/log/); the
// same pointer, valid until the process ends, on every later call. Does not
// make the logger.
FOOTING_EXPORT const char* GetLogFileDirectory();

}  // namespace ks::v3
