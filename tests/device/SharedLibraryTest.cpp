// Inputdev as its users get it: through libInputdev.so, which exports the
// interface and keeps its back ends to itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

#include "device/input/InputSimulator.h"
#include "device/network/NetworkAdapter.h"
#include "tests/device/DeviceTestSupport.h"

namespace {

using namespace ks::device;

TEST(SharedLibraryTest, InterfaceWorksThroughTheLibrary)
{
    kdtest::Display display;
    ASSERT_TRUE(display.ready()) << display.why();
    kdtest::KeyState keys;
    ASSERT_TRUE(keys.ok());
    std::unique_ptr<IInputSimulator> sim = IInputSimulator::CreateInputSimulator();
    ASSERT_NE(sim, nullptr);
    EXPECT_TRUE(sim->Keyboard({225, 0}));
    // Read over a second connection, so it counts what the X server holds, not what the simulator
    // remembers.
    EXPECT_EQ(keys.CountDown(), 1);
    EXPECT_FALSE(sim->Keyboard({300, 0}));
    sim->ReleaseAll();
    EXPECT_EQ(keys.CountDown(), 0);
    EXPECT_EQ(GetKeyMap<0>()[40], 0x0Du);
    EXPECT_EQ(GetKeyMap<6>()[0], 0xFFFFFFFFu);
    EXPECT_EQ(GetKeyMap<5>()[80], 0x101u);
    for (const Adapter& a : FilterInvalidAdapter(ObtainAdapters()))
        EXPECT_TRUE(a.is_physical) << a.name;
}

TEST(SharedLibraryTest, BackEndsStayInside)
{
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so this also
    // shows that the test runs against the shared library. A successful call still adds a
    // reference, which dlclose gives back.
    void* library = ::dlopen("libInputdev.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << ::dlerror();
    // Finding this mangled name shows that the lookup works, so the nulls below mean that those
    // symbols are not exported.
    EXPECT_NE(::dlsym(library, "_ZN2ks6device15IInputSimulator20CreateInputSimulatorEv"), nullptr);
    EXPECT_EQ(::dlsym(library, "_ZN2ks6device17X11InputSimulatorC1Ev"), nullptr);
    EXPECT_EQ(::dlsym(library, "_ZN2ks6device14AdapterMonitor8InstanceEv"), nullptr);
    ::dlclose(library);
}

}  // namespace
