#include "core/SqliteClient.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "common/CharacterSet.h"
#include "common/PathUtils.h"
#include "platform/log/Logger.h"

namespace {

constexpr const char* kCreateTable = "CREATE TABLE IF NOT EXISTS STRINGS(TEXT TEXT UNIQUE NOT NULL);";
constexpr const char* kInsert = "INSERT OR IGNORE INTO STRINGS(TEXT) VALUES(?1);";
constexpr const char* kDelete = "DELETE FROM STRINGS WHERE TEXT = ?1;";
constexpr const char* kSelectAll = "SELECT * FROM STRINGS;";

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// SQLite's message for the handle, or why there is no handle.
std::string ErrorText(sqlite3* db)
{
    return db ? sqlite3_errmsg(db) : "database is not open";
}

Statement Prepare(sqlite3* db, const char* sql)
{
    if (!db) {
        KSLOG(3) << "SQL error: " << ErrorText(db);
        return nullptr;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        KSLOG(3) << "SQL error: " << ErrorText(db);
        sqlite3_finalize(raw);
        return nullptr;
    }
    return Statement(raw);
}

// Runs a statement that takes one text and yields no rows; only SQLITE_DONE
// counts as success (a busy or locked database is a failure, not a success).
bool RunWithText(sqlite3* db, const char* sql, const std::string& text)
{
    Statement statement = Prepare(db, sql);
    if (!statement)
        return false;
    if (sqlite3_bind_text(statement.get(), 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
        KSLOG(3) << "SQL error: " << ErrorText(db);
        return false;
    }
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        KSLOG(3) << "SQL error: " << ErrorText(db);
        return false;
    }
    return true;
}

}  // namespace

void SqliteClient::Closer::operator()(sqlite3* db) const
{
    // close_v2 also succeeds while statements are still open; ours are all
    // finalised by the time a handle is closed.
    sqlite3_close_v2(db);
}

SqliteClient::SqliteClient() = default;

SqliteClient::~SqliteClient()
{
    Close();
}

std::string SqliteClient::DatabasePath()
{
    std::string folder = CharacterSet::WstringToString(TQUtils::PathUtils::GetRemoteControlConfigWPath());
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + kFileName;
}

bool SqliteClient::Init()
{
    Close();
    const std::filesystem::path folder(CharacterSet::WstringToString(TQUtils::PathUtils::GetRemoteControlConfigWPath()));
    std::error_code error;
    const bool exists = std::filesystem::is_directory(folder, error);
    if (error || !exists) {
        std::error_code createError;
        std::filesystem::create_directories(folder, createError);
        if (createError)
            KSLOG(3) << "Create directory failed: " << folder.string() << ": " << createError.message();
    }

    const std::string path = DatabasePath();
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);  // sqlite hands out a handle even when opening fails
    if (opened != SQLITE_OK) {
        KSLOG(3) << "Can't open database: " << (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));
        return false;
    }
    char* message = nullptr;
    if (sqlite3_exec(db.get(), kCreateTable, nullptr, nullptr, &message) != SQLITE_OK) {
        KSLOG(3) << "SQL error: " << (message ? message : ErrorText(db.get()));
        sqlite3_free(message);
        // The handle is kept: a table that appears later (another run of this
        // program) is then found, and every statement until then fails logged.
        m_db = std::move(db);
        return false;
    }
    m_db = std::move(db);
    KSLOG(1) << "opened " << path;
    return true;
}

bool SqliteClient::InsertString(const std::string& text)
{
    return RunWithText(m_db.get(), kInsert, text);
}

bool SqliteClient::DeleteString(const std::string& text)
{
    return RunWithText(m_db.get(), kDelete, text);
}

std::vector<std::string> SqliteClient::GetAllStrings()
{
    std::vector<std::string> texts;
    Statement statement = Prepare(m_db.get(), kSelectAll);
    if (!statement)
        return texts;
    for (;;) {
        const int step = sqlite3_step(statement.get());
        if (step == SQLITE_DONE)
            return texts;
        if (step != SQLITE_ROW) {
            KSLOG(3) << "SQL error: " << ErrorText(m_db.get());
            return {};
        }
        const unsigned char* value = sqlite3_column_text(statement.get(), 0);
        const int bytes = sqlite3_column_bytes(statement.get(), 0);
        if (!value) {
            // NOT NULL rules out a null column, so this is SQLite out of memory.
            KSLOG(3) << "SQL error: " << ErrorText(m_db.get());
            return {};
        }
        texts.emplace_back(reinterpret_cast<const char*>(value), static_cast<size_t>(bytes));
    }
}

void SqliteClient::Close()
{
    m_db.reset();
}
