// What the Corelet tests share in one test program: the program's folders
// (one temporary tree, in place before the first test, because the folders
// are looked up once per process and then kept).
#pragma once

#include <string>

namespace coretest {

// The temporary tree behind APPDATA, PROGRAMDATA and the XDG folders.
const std::string& ProgramFolder();

// True once a DeviceController of this program holds the remembered-device
// database open: tests that replace the file then skip (each test runs in a
// process of its own under CTest, so they skip only in a whole-program run).
bool DatabaseInUse();
void MarkDatabaseInUse();

}  // namespace coretest
