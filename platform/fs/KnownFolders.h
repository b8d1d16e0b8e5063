// The folders the shell would report on the receiver's original platform, and
// the running program's own file.
//
//   roaming application data  $APPDATA, else $XDG_CONFIG_HOME, else ~/.config
//   program data (machine)    $PROGRAMDATA, else $XDG_DATA_HOME, else ~/.local/share
//   Desktop, Documents,       $XDG_<NAME>_DIR, else the entry of user-dirs.dirs,
//   Pictures, Downloads       else ~/Desktop, ~/Documents, ~/Pictures, ~/Downloads
//
// Tests point every folder into a temporary directory through these variables.
// Paths use "/" and never end with one. Stateless: every call asks again.
#pragma once

#include <string>

namespace ks::platform {

enum class KnownFolder { RoamingAppData, ProgramData, Desktop, Documents, Pictures, Downloads };

// The folder, or the empty text when no home folder is known. With `create`
// the folder is made (with its missing parents) when it does not exist, as
// the shell does for its own folders; a failed creation still returns the path.
std::string KnownFolderPath(KnownFolder which, bool create);

// Full path of the running program's file (/proc/self/exe), empty on failure.
std::string ProgramFilePath();

struct ProgramPathParts {
    std::string folder;    // without the trailing "/"
    std::string fileName;  // last component, "Prog.exe"
    std::string name;      // fileName up to its last point, "Prog"; whole when it has none
};
ProgramPathParts SplitProgramPath(const std::string& path);

// A text that stays the same for this machine across starts: the systemd or
// D-Bus machine id, else the host name.
std::string MachineIdentity();

}  // namespace ks::platform
