/*
 * Stores an incoming file under a random temporary name in its target folder, then moves it to its
 * final name with a rename that replaces nothing. The steps run in the order Create, Write, Close,
 * Publish; Publish refuses while the stream is still open, and Discard drops the temporary file at
 * any step before that. AnnouncedUpload wraps one such file per attempt, counts its bytes against
 * the announced size and gives the closed file to its caller, which is left to publish it.
 */
#include "fileshare/IncomingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/fs_downloads/DownloadsFolder.h"
#include "platform/log/Logger.h"

namespace filedrop {
namespace {

// Numbered names tried before giving up on a folder full of copies.
constexpr int kMaxNumberedNames = 10000;
// Fresh random temporary names tried before giving up.
constexpr int kMaxTempAttempts = 16;

// Temporary names only need to differ (creation is exclusive and retried), so
// one seeded generator per thread serves every file.
std::string RandomHex()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Each draw gives four digits from its low 16 bits, so a name carries 16 hex digits.
    for (int i = 0; i < 4; ++i) {
        uint32_t v = generator();
        for (int j = 0; j < 4; ++j) {
            out += kHex[v & 0xf];
            v >>= 4;
        }
    }
    return out;
}

}  // namespace

bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // Read as unsigned char: with a signed char the bytes of UTF-8 names, 0x80 and up, would be
    // negative and be refused as control characters.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::string NumberedName(const std::string& name, int number)
{
    const std::string suffix = " (" + std::to_string(number) + ")";
    const auto dot = name.rfind('.');
    // The last dot counts: "archive.tar.gz", 1 -> "archive.tar (1).gz".
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

IncomingFile::IncomingFile(std::string folder) : m_folder(std::move(folder)) {}

IncomingFile::~IncomingFile() { Discard(); }

bool IncomingFile::Create()
{
    Discard();
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
        std::string path = m_folder + "/.incoming-" + RandomHex() + ".part";
        // "x": created here and now, never an existing file or link.
        FILE* f = std::fopen(path.c_str(), "wbx");
        if (f) {
            m_file.reset(f);
            if (!m_buffer)
                m_buffer.reset(new char[kFileBufferBytes]);  // left unset: written before read
            // Has to come before the first write: a stream's buffer can't be set once it has been
            // used.
            std::setvbuf(f, m_buffer.get(), _IOFBF, kFileBufferBytes);
            m_tempPath = std::move(path);
            m_writeFailed = false;
            return true;
        }
        // Saved before logging, which may change errno. A taken name is worth another draw; other
        // errors would meet the next name too.
        const int err = errno;
        if (err != EEXIST) {
            KSLOG(3) << "cannot create a file in " << m_folder << ": errno " << err;
            return false;
        }
    }
    return false;
}

bool IncomingFile::Write(const char* data, size_t length)
{
    // A failed write sticks until the next Create, so no later piece can land behind a gap.
    if (!m_file || m_writeFailed)
        return false;
    // glibc hands what does not fit the buffer to one write of that size;
    // cut into buffer-sized pieces, every write stays at kFileBufferBytes.
    for (size_t offset = 0; offset < length;) {
        const size_t piece = std::min(length - offset, kFileBufferBytes);
        if (std::fwrite(data + offset, 1, piece, m_file.get()) != piece) {
            const int err = errno;
            KSLOG(3) << "write failed on " << m_tempPath << ": errno " << err;
            m_writeFailed = true;
            break;
        }
        offset += piece;
    }
    return !m_writeFailed;
}

bool IncomingFile::Close()
{
    if (!m_file)
        return false;
    // Buffered bytes may meet a full disk only here, so both results count. release() keeps the
    // deleter from closing the stream a second time.
    const bool flushed = std::fflush(m_file.get()) == 0;
    const bool closed = std::fclose(m_file.release()) == 0;
    return flushed && closed && !m_writeFailed;
}

std::string IncomingFile::Publish(const std::string& name)
{
    // A refusal here leaves the temporary file in place; the destructor or the next Create removes
    // it.
    if (m_file || m_tempPath.empty() || !IsPlainFileName(name))
        return {};
    // n = 0 tries the plain name, then "name (1)" and so on. The rename itself finds out whether a
    // name is free, so two uploads can't both take it between a check and the move.
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        const std::string target = m_folder + "/" + (n == 0 ? name : NumberedName(name, n));
        switch (ks::platform::RenameNoReplace(m_tempPath, target)) {
        case ks::platform::RenameResult::kDone:
            // Forgetting the temporary path is what keeps the destructor from removing anything
            // after the move.
            m_tempPath.clear();
            return target;
        case ks::platform::RenameResult::kTargetExists:
            continue;
        case ks::platform::RenameResult::kFailed: {
            const int err = errno;
            KSLOG(3) << "cannot store " << target << ": errno " << err;
            Discard();
            return {};
        }
        }
    }
    KSLOG(3) << "no free name for " << name << " in " << m_folder;
    Discard();
    return {};
}

void IncomingFile::Discard()
{
    m_file.reset();
    if (!m_tempPath.empty()) {
        std::remove(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

bool AnnouncedUpload::Open(const std::string& path)
{
    // Checked before any state changes, so a refused path leaves an earlier attempt as it was.
    if (!IsPlainFileName(NameOf(path)))
        return false;
    m_path = path;
    m_folder = FolderOf(path);
    m_written = 0;
    m_failed = false;
    // Replacing the old object destroys it, and its destructor removes the partial file of the
    // earlier attempt.
    m_file = std::make_unique<IncomingFile>(m_folder);
    if (!m_file->Create()) {
        m_file.reset();
        return false;
    }
    return true;
}

int AnnouncedUpload::Write(const char* data, unsigned int length)
{
    if (!m_file || m_failed)
        return -1;
    // Nothing past the announced size is stored; a file announced as empty
    // takes no bytes at all.
    if (length > m_expected - m_written) {
        KSLOG(3) << "more bytes than announced for " << m_path << ": " << m_written << " + " << length << " > "
                 << m_expected;
        // m_file stays set although its data is gone: TakeComplete still finds the attempt and
        // logs it as incomplete.
        m_failed = true;
        m_file->Discard();
        return -1;
    }
    if (!m_file->Write(data, length)) {
        m_failed = true;
        m_file->Discard();
        return -1;
    }
    // The check above keeps m_written at or below m_expected, which is why its subtraction can't
    // wrap.
    m_written += length;
    return Percentage(m_written, m_expected);
}

std::unique_ptr<IncomingFile> AnnouncedUpload::TakeComplete(const char* what)
{
    if (!m_file)
        return nullptr;
    // Taken out before the checks, so the attempt ends whatever they find: until the next Open,
    // Write returns -1 and TakeComplete returns nothing.
    std::unique_ptr<IncomingFile> file = std::move(m_file);
    const bool closed = file->Close();
    if (m_failed || !closed || m_written != m_expected) {
        KSLOG(3) << "incomplete " << what << " " << m_path << ": " << m_written << " of " << m_expected << " bytes";
        return nullptr;  // the temporary file goes with `file`
    }
    return file;
}

}  // namespace filedrop
