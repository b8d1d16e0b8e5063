// Settings files in the Windows profile ("INI") format, read with the same
// rules as the profile functions the settings code was written against:
//
// - "[section]" lines open a section; "key=value" lines inside it hold keys.
//   Section and key names compare without regard to ASCII case; blanks around
//   names and values are ignored; a value wrapped in matching single or double
//   quotes loses them. The first matching section and key win.
// - Lines may end in CR LF or LF; lines starting with ';' are comments; a
//   UTF-8 byte-order mark at the start is skipped. Bytes are taken as they are.
//
// Writing rewrites the whole file into a temporary file beside it and renames
// that over the old one, so a crash mid-write leaves either the old or the new
// file, never a cut one. CR and LF in keys and values become spaces: a value
// can never add lines or keys to the file.
//
// Stateless and without locks: callers serialise their own writes to one file.
#pragma once

#include <cstddef>
#include <string>

namespace ks::platform {

// The value of `key` cut to `bufferSize - 1` bytes. False when the file, the
// section or the key is missing (`value` then untouched).
bool ReadProfileString(const std::string& file, const std::string& section, const std::string& key,
                       size_t bufferSize, std::string* value);

// The value read as an integer: optional blanks and sign, then leading decimal
// digits (none gives 0, overflow wraps as a 32-bit value). A missing or empty
// value gives `defaultValue`.
int ReadProfileInt(const std::string& file, const std::string& section, const std::string& key,
                   int defaultValue);

// Stores key=value in the section (both created when missing); creates the
// file, not its folder. False when nothing was written; the old file then
// stays as it was.
bool WriteProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value);

// Replaces the file's content atomically (temporary file, fsync, rename).
bool ReplaceFileContent(const std::string& file, const std::string& content);

}  // namespace ks::platform
