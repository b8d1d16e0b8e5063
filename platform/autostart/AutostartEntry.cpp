/*
 * Stores one program path in an XDG autostart entry and reads it back. The writer applies two
 * layers, first the quoting of an Exec argument, then the escaping of a desktop file string; the
 * reader removes them in the opposite order. A change to one side needs the matching change on the
 * other.
 */
#include "platform/autostart/AutostartEntry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ks::platform {
namespace fs = std::filesystem;

namespace {

std::string ConfigFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and HOME is used
    // instead.
    if (config && *config == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config";
    return {};
}

// Undoes QuoteExecArgument for the first argument of an Exec value.
std::string FirstExecArgument(const std::string& exec)
{
    std::string out;
    size_t i = 0;
    while (i < exec.size() && exec[i] == ' ')
        ++i;
    if (i < exec.size() && exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the argument.
            if (exec[i] == '\\' && i + 1 < exec.size())
                ++i;
            out += exec[i];
        }
    } else {
        for (; i < exec.size() && exec[i] != ' '; ++i)
            out += exec[i];
    }
    // Second pass, after the quotes are gone: "%%" becomes one "%", while a single "%" stays.
    std::string unescaped;
    for (size_t k = 0; k < out.size(); ++k) {
        unescaped += out[k];
        if (out[k] == '%' && k + 1 < out.size() && out[k + 1] == '%')
            ++k;
    }
    return unescaped;
}

// The value of a string in a .desktop file: '\' escapes s, n, t, r, '\'.
std::string EscapeDesktopValue(const std::string& value)
{
    // Runs on text that is already quoted, so the backslashes of the quoting are doubled: a$b is
    // quoted as "a\$b" and stored as "a\\$b".
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string UnescapeDesktopValue(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            // An unknown escape gives the character itself, which also covers the doubled
            // backslash.
            out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n;
        } else {
            out += value[i];
        }
    }
    return out;
}

}  // namespace

std::string AutostartEntryPath(const std::string& name)
{
    const std::string config = ConfigFolder();
    // A slash would let the name lead out of the autostart folder.
    if (config.empty() || name.empty() || name.find('/') != std::string::npos)
        return {};
    return config + "/autostart/" + name + ".desktop";
}

std::string QuoteExecArgument(const std::string& program)
{
    std::string out = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

bool WriteAutostartEntry(const std::string& name, const std::string& program)
{
    const std::string path = AutostartEntryPath(name);
    if (path.empty() || program.find('\n') != std::string::npos)
        return false;
    std::error_code ec;
    // The error is not checked here: if the folder is missing, opening the temporary file fails
    // below.
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << EscapeDesktopValue(name) << "\n"
         << "Exec=" << (program.empty() ? std::string() : EscapeDesktopValue(QuoteExecArgument(program))) << "\n"
         << "Hidden=" << (program.empty() ? "true" : "false") << "\n"
         << "X-GNOME-Autostart-enabled=" << (program.empty() ? "false" : "true") << "\n";
    // In the same folder as the entry, so the rename stays on one file system and replaces the old
    // entry in one step. The process id keeps two processes from sharing a temporary file.
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text.str();
        // Brings write errors, such as a full disk, into the stream's state before the old entry
        // is replaced.
        out.flush();
        if (!out) {
            fs::remove(temp, ec);
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

std::string ReadAutostartProgram(const std::string& name)
{
    const std::string path = AutostartEntryPath(name);
    if (path.empty())
        return {};
    std::ifstream in(path);
    std::string line;
    std::string exec;
    bool inEntry = false;
    bool hidden = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            // Other groups of a desktop file can have an Exec of their own, so keys count only
            // under this heading.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        if (line.rfind("Exec=", 0) == 0)
            exec = UnescapeDesktopValue(line.substr(5));
        else if (line == "Hidden=true")
            hidden = true;
    }
    if (hidden || exec.empty())
        return {};
    return FirstExecArgument(exec);
}

}  // namespace ks::platform
