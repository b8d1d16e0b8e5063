// The start-at-log-on choice of the settings page. Linux keeps it as the
// user's autostart entry named after the program file, whose Exec names the
// program by its full path; switched off, the entry stays and starts
// nothing. Any thread; no state of its own.
#pragma once

class Regedit {
public:
    // True when the entry was written.
    static bool WriteRegeditAutoRun(bool on);
    // True when the entry names a program file that exists.
    static bool ReadIsRegeditAutoRun();
};
