// Commonry keeps folder results for the life of the process, so every test of
// this executable shares one temporary tree, set up before the first test.
// Tests that need a fresh profile or another program name run the probe
// program in a process of its own (CommonryFixtures.h).
#include <gtest/gtest.h>

#include "tests/common/CommonryFixtures.h"

namespace commonrytest {

kstest::TempFolders* g_folders = nullptr;

namespace {
class Environment : public ::testing::Environment {
public:
    void SetUp() override { g_folders = new kstest::TempFolders(); }
    void TearDown() override
    {
        delete g_folders;
        g_folders = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);
}  // namespace

}  // namespace commonrytest
