/*
 * Keeps one temporary folder tree alive for the whole test run through a global GoogleTest
 * environment, beside a process-wide database flag.
 */
#include "tests/core/CoreTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "tests/support/TestSupport.h"

namespace coretest {
namespace {

class ProgramFolders : public ::testing::Environment {
public:
    void SetUp() override { folders_ = std::make_unique<kstest::TempFolders>(); }
    void TearDown() override { folders_.reset(); }
    const std::string& root() const { return folders_->root(); }

private:
    std::unique_ptr<kstest::TempFolders> folders_;
};

// GoogleTest owns and deletes the environment; this pointer only borrows it.
ProgramFolders* const g_folders =
    static_cast<ProgramFolders*>(::testing::AddGlobalTestEnvironment(new ProgramFolders));

std::atomic<bool> g_databaseInUse{false};

}  // namespace

bool DatabaseInUse()
{
    return g_databaseInUse.load();
}

void MarkDatabaseInUse()
{
    g_databaseInUse.store(true);
}

// Call only between the environment's SetUp and TearDown: outside them folders_ is null.
const std::string& ProgramFolder()
{
    return g_folders->root();
}

}  // namespace coretest
