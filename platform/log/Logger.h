// The logger of the main family of programs and libraries, over glog.
//
// Programs call InitLogger once and ReleaseLogger at the end; libraries only
// write. A line is built from the source file, line, "Class::Method" and one of
// our severities and used as a stream:
//
//   KSLOG(1) << "Recv " << type;        // event
//   KSLOG(2) << "Open video codec failed.";
//   KSLOG(3) << "bind fail: " << errno;
//
// Our severities 1, 2, 3 are events, warnings and errors. glog's own 3 is FATAL
// and aborts, so they are mapped to INFO, WARNING and ERROR and never passed
// through unchanged.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <glog/logging.h>

namespace kslog {

enum Severity : int { kEvent = 1, kWarning = 2, kError = 3 };

// What the whole log folder may hold, in MiB: a meeting-room receiver's
// disk is small, and a peer may make the receiver log as fast as it sends.
constexpr int kDefaultMaxFolderMb = 64;
// The programs that write into the log folder (the main program, Remotd
// and Updaterd), each with its own files of three severities. Each counts
// only what it writes itself, so each trims the folder to leave the others
// room for what they write before they trim it in turn: all of them
// together keep the folder to the cap. A file is at most a
// 2 * 3 * kProgramsSharingFolder-th of the cap (3 MiB for 64), so the
// files all of them write now, which no trim deletes, hold half of it at
// most.
constexpr int kProgramsSharingFolder = 3;

// Starts glog for this process: files named after `logName` in `folder`
// (created when missing). `maxSizeMb` caps one file's size in MiB (and so
// does the folder's cap, see kProgramsSharingFolder) and `keepDays` is how
// long old files are kept; `maxFolderMb` caps what all files of the folder
// hold together, whichever program wrote them (TrimLogFolder, at start and
// then each time this program has written about a sixteenth of it). Safe
// to call more than once: later calls only change the folder and its cap.
// Returns false when the folder cannot be created (the log then goes to
// stderr).
bool InitLogger(const std::string& logName, const std::string& folder, int maxSizeMb, int keepDays,
                int maxFolderMb = kDefaultMaxFolderMb);

// Deletes files of `folder`, oldest (by last change) first, until all its
// files hold at most `maxBytes` together; crash reports ("*.dmp") go only
// when every other file that may go is gone, so a crash outlives the
// ordinary logs around it. A log file's newest of its kind
// ("<name>.<SEVERITY>.<date>-<time>.<pid>": the newest of each name and
// severity) is the one being written and is never deleted, nor is anything
// but a plain file directly in the folder; so the folder may stay above
// `maxBytes` when those alone hold more. Returns what the folder's files
// hold afterwards. Writes no log line (glog calls it while it writes one).
std::uintmax_t TrimLogFolder(const std::string& folder, std::uintmax_t maxBytes);

// Flushes and shuts glog down. Lines written afterwards go to stderr.
void ReleaseLogger();

// Writes every buffered line to the files now, for a process about to end
// without ReleaseLogger.
void FlushLogger();

// glog severity for one of ours; anything unknown counts as an event, and
// nothing maps to FATAL.
int ToGlogSeverity(int severity);

// "Class::Method" out of __PRETTY_FUNCTION__ ("void ns::Class::Method(int) const").
std::string MethodName(const char* prettyFunction);

class LogMessage {
public:
    LogMessage(const char* file, int line, const std::string& function, int severity);
    LogMessage(const LogMessage&) = delete;
    LogMessage& operator=(const LogMessage&) = delete;
    std::ostream& stream() { return message_.stream(); }

private:
    google::LogMessage message_;
};

}  // namespace kslog

#define KSLOG(severity) \
    ::kslog::LogMessage(__FILE__, __LINE__, ::kslog::MethodName(__PRETTY_FUNCTION__), (severity)).stream()
