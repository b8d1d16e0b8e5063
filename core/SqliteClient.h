// The remembered-device database: "MemoryTouchDevices.db" in the remote
// mouse-control daemon's settings folder, one table STRINGS with one unique
// TEXT column, each row the device uuid of a sender that was granted touch
// control of this receiver.
//
// Every text reaches SQLite as a bound parameter, never inside the SQL, so a
// uuid holding quotes or semicolons is stored and found as it is.
//
// Results: true on success, false on failure; every failure is logged with
// SQLite's own message and never thrown. A database that could not be opened
// leaves the handle null: later calls fail (and are logged), reads are empty.
//
// Threads: no lock of its own; the owner (DeviceController) serialises calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corelet_export.h"

struct sqlite3;

class CORELET_EXPORT SqliteClient {
public:
    static constexpr const char* kFileName = "MemoryTouchDevices.db";

    SqliteClient();
    ~SqliteClient();
    SqliteClient(const SqliteClient&) = delete;
    SqliteClient& operator=(const SqliteClient&) = delete;

    // Creates the folder when missing, opens (or creates) the file and the
    // table. An open handle is closed first, so Init also reopens.
    bool Init();
    // Insert-or-ignore: a uuid already stored stays as it is and succeeds.
    bool InsertString(const std::string& text);
    // Removes exactly this text; a text that is not stored succeeds.
    bool DeleteString(const std::string& text);
    // Every stored text in the order SQLite yields them; empty on failure
    // (never a partial list).
    std::vector<std::string> GetAllStrings();
    void Close();

    // The full path of the database file, as opened by Init.
    static std::string DatabasePath();

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };

    std::unique_ptr<sqlite3, Closer> m_db;  // null while closed
};
