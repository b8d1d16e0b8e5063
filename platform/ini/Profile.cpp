/*
 * Reads and edits settings files as a list of lines, parsing the whole file again on every call.
 * LoadLines splits the file, and Find uses SectionOf and KeyOf to locate a section and key in one
 * pass, so reading and writing agree on which line counts. WriteProfileString changes or adds
 * lines in that list and hands the joined text to ReplaceFileContent. ReadProfileInt parses the
 * text that ReadProfileString returns.
 */
#include "platform/ini/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/text/AsciiCase.h"

namespace ks::platform {
namespace {

const char kBlanks[] = " \t";

std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

bool LoadLines(const std::string& file, std::vector<std::string>* lines)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    // A final line break adds no empty line, and a last line without one still counts: "a\nb" and
    // "a\nb\n" both give "a" and "b".
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines->push_back(std::move(line));
        pos = end + 1;
    }
    return true;
}

// Section name of a "[name]" line, or false.
bool SectionOf(const std::string& line, std::string* name)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] != '[')
        return false;
    // For "[ Main ]" close is 7, so the six characters after the bracket are taken and trimmed to
    // "Main". Without a "]" the rest of the line is the name.
    const size_t close = t.find(']');
    *name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// Key and value of a "key=value" line, or false (comments, blank lines).
bool KeyOf(const std::string& line, std::string* key, std::string* value)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';')
        return false;
    const size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    *key = Trim(t.substr(0, eq));
    if (value)
        *value = Trim(t.substr(eq + 1));
    return true;
}

// What Find learned, with -1 for not found. keyLine is set only when sectionLine is, and lastEntry
// starts at the section line, so an empty section still has a place to insert after.
struct Location {
    long sectionLine = -1;  // index of the "[section]" line
    long keyLine = -1;      // index of the key's line
    long lastEntry = -1;    // last non-blank line of the section
};

Location Find(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
              std::string* value)
{
    Location loc;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        if (SectionOf(lines[i], &name)) {
            if (loc.sectionLine >= 0)
                break;  // the first matching section ends here
            if (SameIgnoringAsciiCase(name, Trim(section))) {
                loc.sectionLine = static_cast<long>(i);
                loc.lastEntry = loc.sectionLine;
            }
            continue;
        }
        if (loc.sectionLine < 0)
            continue;
        if (!Trim(lines[i]).empty())
            loc.lastEntry = static_cast<long>(i);
        std::string k;
        std::string v;
        // A later duplicate of the key is ignored, but the loop runs on to the section's end
        // because lastEntry must cover all of it.
        if (loc.keyLine < 0 && KeyOf(lines[i], &k, &v) && SameIgnoringAsciiCase(k, Trim(key))) {
            loc.keyLine = static_cast<long>(i);
            if (value)
                *value = v;
        }
    }
    return loc;
}

std::string NoLineBreaks(std::string s)
{
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ReadProfileString(const std::string& file, const std::string& section, const std::string& key,
                       size_t bufferSize, std::string* value)
{
    std::vector<std::string> lines;
    // A bufferSize of 0 is refused first, as bufferSize - 1 below would wrap to a huge value.
    if (bufferSize == 0 || !LoadLines(file, &lines))
        return false;
    std::string v;
    if (Find(lines, section, key, &v).keyLine < 0)
        return false;
    // Quotes come off before the cut, so they take up none of the room: a quoted abcdef with
    // bufferSize 4 gives "abc".
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    if (v.size() > bufferSize - 1)
        v.resize(bufferSize - 1);
    if (value)
        *value = v;
    return true;
}

int ReadProfileInt(const std::string& file, const std::string& section, const std::string& key, int defaultValue)
{
    std::string v;
    if (!ReadProfileString(file, section, key, 256, &v) || v.empty())
        return defaultValue;
    size_t i = 0;
    bool negative = false;
    if (v[i] == '+' || v[i] == '-') {
        negative = v[i] == '-';
        ++i;
    }
    // Unsigned arithmetic keeps overflow well defined: "4294967297" wraps to 1. For "-5", 0u - 5
    // is 4294967291, which becomes -5 as an int.
    uint32_t n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        n = n * 10u + static_cast<uint32_t>(v[i] - '0');
    if (negative)
        n = 0u - n;
    return static_cast<int>(n);
}

bool WriteProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value)
{
    std::vector<std::string> lines;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !LoadLines(file, &lines))
        return false;  // present but unreadable: never replace it with a fresh file
    const std::string cleanSection = Trim(NoLineBreaks(section));
    const std::string cleanKey = Trim(NoLineBreaks(key));
    if (cleanKey.empty() || cleanSection.empty())
        return false;
    const std::string entry = cleanKey + "=" + NoLineBreaks(value);
    const Location loc = Find(lines, cleanSection, cleanKey, nullptr);
    if (loc.keyLine >= 0) {
        lines[static_cast<size_t>(loc.keyLine)] = entry;
    } else if (loc.sectionLine >= 0) {
        // With "[A]", "x=1", a blank line and "[B]", lastEntry is 1 and the entry goes in at index
        // 2, above the blank line that parts the sections.
        lines.insert(lines.begin() + loc.lastEntry + 1, entry);
    } else {
        while (!lines.empty() && Trim(lines.back()).empty())
            lines.pop_back();
        lines.push_back("[" + cleanSection + "]");
        lines.push_back(entry);
    }
    std::string content;
    for (const auto& l : lines)
        content += l + "\n";
    return ReplaceFileContent(file, content);
}

bool ReplaceFileContent(const std::string& file, const std::string& content)
{
    struct stat old {};
    const bool existed = ::stat(file.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode))
        return false;
    // rename() works only within one file system, so the temporary file sits beside the target.
    std::string tmpl = file + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    // mkstemp makes the file private to its owner, so the mode is set explicitly: the old file's,
    // or 0644 for a new one. fsync comes before the rename so that the name does not come to point
    // at contents that are not yet on disk.
    bool ok = ::fchmod(fd, existed ? (old.st_mode & 07777) : 0644) == 0 && WriteAll(fd, content) &&
              ::fsync(fd) == 0;
    // close() stands first so that the descriptor is closed even when ok is already false.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(name.data(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    // Make the rename itself durable.
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace ks::platform
