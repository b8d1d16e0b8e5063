// Writing a file that a sender sends without ever touching what is already
// in the folder: the bytes go to a hidden temporary file in the target
// folder, created exclusively, and only a complete file is moved to its name,
// or to the first free "name (n).ext" when the name is taken.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/math/MulDiv.h"

namespace filedrop {

// What a file collects before it goes to the disk in one write, so that a
// large file costs one write per 64 KiB whatever pieces the network brings.
// Not more: the page cache has spells in which larger writes cost several
// times as much per byte (1 MiB writes at a fifth of their usual speed in
// some; 128 KiB writes made a 1 GiB upload spend two to four times the CPU
// of a plain copy writing 64 KiB pieces in most runs of the upload bench),
// while 64 KiB writes keep theirs, and larger writes save nothing measurable
// otherwise. No write is larger than this. (glibc ignores the size of a
// buffer it is not given and keeps 4 KiB.)
constexpr size_t kFileBufferBytes = 64 * 1024;

// A name a sender may choose for a file in the Downloads folder: not empty,
// not "." or "..", no "/" or "\" (a Windows sender's separator) and no NUL
// or other control characters.
bool IsPlainFileName(const std::string& name);

// "report.pdf", 2 -> "report (2).pdf"; a leading dot is part of the name
// (".profile", 1 -> ".profile (1)").
std::string NumberedName(const std::string& name, int number);

// A file's percentage as the upload server reads it: 99 exactly when every
// announced byte is there (an empty file is complete at once). `written`
// never exceeds `expected`.
inline int Percentage(uint64_t written, uint64_t expected)
{
    if (expected == 0 || written >= expected)
        return 99;
    return static_cast<int>(ks::platform::MulDiv(written, 99, expected));
}

// Folder part of a path without its separator, "." when there is none.
std::string FolderOf(const std::string& path);
// What follows the last separator.
std::string NameOf(const std::string& path);

class IncomingFile {
public:
    explicit IncomingFile(std::string folder);
    ~IncomingFile();  // removes the temporary file unless it was published
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    bool Create();
    bool Write(const char* data, size_t length);
    // Flushes and closes; false when the data did not all reach the disk.
    bool Close();
    // Moves the closed file to folder/name, or the first free numbered name.
    // Returns the path it now has, empty on failure (the file is discarded).
    std::string Publish(const std::string& name);
    void Discard();
    const std::string& TempPath() const { return m_tempPath; }

private:
    struct FileCloser {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::string m_folder;
    std::string m_tempPath;  // empty when there is no temporary file
    std::unique_ptr<char[]> m_buffer;  // the stream's buffer: outlives m_file
    std::unique_ptr<FILE, FileCloser> m_file;
    bool m_writeFailed = false;
};

// One attempt at receiving an announced file into an IncomingFile beside its
// target: it takes exactly the announced number of bytes and hands over the
// closed file only when all of them reached the disk. The plain and the zip
// writer share it; they differ only in what they do with the complete file.
class AnnouncedUpload {
public:
    explicit AnnouncedUpload(uint64_t expectedBytes) : m_expected(expectedBytes) {}
    AnnouncedUpload(const AnnouncedUpload&) = delete;
    AnnouncedUpload& operator=(const AnnouncedUpload&) = delete;

    uint64_t ExpectedBytes() const { return m_expected; }
    // The path of the latest Open and its folder part ("." when it has none).
    const std::string& Path() const { return m_path; }
    const std::string& Folder() const { return m_folder; }

    // Starts a fresh temporary file for `path`, dropping an earlier attempt;
    // false when the name part is not a plain file name or the file cannot be
    // created.
    bool Open(const std::string& path);
    // The file's percentage, or -1 when not open, when the piece would go past
    // the announced size, or when the disk refused it; the attempt is then
    // failed and its data discarded.
    int Write(const char* data, unsigned int length);
    // Closes the attempt. The closed temporary file when every announced byte
    // is on disk; otherwise nothing (logged as an incomplete `what`, the data
    // discarded). Nothing either when no attempt is open.
    std::unique_ptr<IncomingFile> TakeComplete(const char* what);

private:
    std::string m_path;
    std::string m_folder;
    std::unique_ptr<IncomingFile> m_file;
    uint64_t m_written = 0;
    const uint64_t m_expected;
    bool m_failed = false;
};

}  // namespace filedrop
