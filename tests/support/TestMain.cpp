// The main of every test executable: glog goes to an in-memory capture that is
// printed only for a failed test; SIGPIPE is ignored as in the programs.
#include <csignal>

#include <glog/logging.h>
#include <gtest/gtest.h>

namespace kstest {
void InstallLogCapture();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    kstest::InstallLogCapture();
    return RUN_ALL_TESTS();
}
