#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/TestSupport.h"

namespace commonrytest {

// The process-wide temporary tree (see CommonryEnvironment.cpp).
extern kstest::TempFolders* g_folders;

// Output of one probe run: "@@key=value" lines as a map; `prefix` is what the
// library itself printed before the first of them.
struct ProbeOutput {
    std::map<std::string, std::string> values;
    std::string prefix;
    int status = -1;
};

inline ProbeOutput ParseProbe(const std::string& text)
{
    ProbeOutput out;
    size_t pos = text.find("@@");
    out.prefix = text.substr(0, pos == std::string::npos ? text.size() : pos);
    while (pos != std::string::npos) {
        size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out.values[line.substr(0, eq)] = line.substr(eq + 1);
        pos = end == std::string::npos ? end : text.find("@@", end);
    }
    return out;
}

// Copies the probe program to `folder`/`fileName` (made when missing) and returns its path.
inline std::string InstallProbe(const std::string& folder, const std::string& fileName)
{
    std::filesystem::create_directories(folder);
    const std::string target = folder + "/" + fileName;
    std::filesystem::copy_file(KS_COMMONRY_PROBE, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

// Runs `program args` with `env` ("NAME=value ..." assignments) and collects its output.
inline ProbeOutput RunProbe(const std::string& env, const std::string& program, const std::string& args)
{
    const std::string cmd = "env " + env + " '" + program + "' " + args;
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    if (p) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
    }
    ProbeOutput out = ParseProbe(text);
    out.status = p ? pclose(p) : -1;
    return out;
}

// 36 characters "%08X-%04X-%04x-%02X%02X-%02X...": upper-case hexadecimal
// except the third group, hyphens at positions 9, 14, 19 and 24.
inline bool IsUuidText(const std::string& s)
{
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
            continue;
        }
        const bool lowerGroup = i > 13 && i < 18;
        const bool digit = c >= '0' && c <= '9';
        const bool letter = lowerGroup ? (c >= 'a' && c <= 'f') : (c >= 'A' && c <= 'F');
        if (!digit && !letter)
            return false;
    }
    return true;
}

// `prefix` followed by one to four decimal digits.
inline bool IsNameWithSuffix(const std::string& s, const std::string& prefix)
{
    if (s.compare(0, prefix.size(), prefix) != 0 || s.size() == prefix.size() || s.size() > prefix.size() + 4)
        return false;
    for (size_t i = prefix.size(); i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

}  // namespace commonrytest
