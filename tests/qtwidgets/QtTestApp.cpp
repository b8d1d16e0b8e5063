// One application object for the whole Widgetry test program, made on the
// main thread: a QApplication on the platform the environment names (Qt's
// offscreen platform under ctest, a real Xvfb for the scaling children).
#include <QApplication>

#include <memory>

#include <gtest/gtest.h>

namespace {

class QtApp : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "widgetry_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
::testing::Environment* const kQtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

}  // namespace
