// The user's start-at-log-on choice: an XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/<name>.desktop" (else ~/.config/autostart).
// The program is named by a quoted Exec, so a folder with blanks or shell
// characters still names one file and runs nothing else.
#pragma once

#include <string>

namespace ks::platform {

// The entry's path for `name`; empty when no configuration folder is known.
std::string AutostartEntryPath(const std::string& name);

// Writes the entry: with a non-empty `program` it starts that program at log
// on; with an empty one the entry stays, with an empty Exec and Hidden=true,
// and starts nothing. Written to a temporary file renamed over the old one.
// False when the folder or the file cannot be written.
bool WriteAutostartEntry(const std::string& name, const std::string& program);

// The program the entry names (the first word of Exec, unquoted); empty when
// there is no entry, no Exec, or the entry is hidden.
std::string ReadAutostartProgram(const std::string& name);

// The Exec value for one program path, quoted by the desktop entry rules:
// '"', '`', '$' and '\' escaped inside double quotes, '%' doubled.
std::string QuoteExecArgument(const std::string& program);

}  // namespace ks::platform
