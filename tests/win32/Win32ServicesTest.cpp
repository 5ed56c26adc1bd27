// The engine driver's device, events and run-time modules on the real system calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/EngineDriver.h"
#include "platform/Event.h"
#include "platform/Module.h"
#include "platform/win32/Win32Api.h"

namespace kvetest {
namespace {

namespace platform = kve::platform;

TEST(Win32ServicesTest, EngineDriverThatIsNotInstalledDoesNotOpen) {
    EXPECT_EQ(platform::OpenEngineDriver(), nullptr);
}

TEST(Win32ServicesTest, EventIsAutoResetAndSignalledThroughItsHandleValue) {
    auto event = platform::CreateAutoResetEvent();
    auto other = platform::CreateAutoResetEvent();
    ASSERT_TRUE(event && other);
    EXPECT_NE(event->HandleValue(), other->HandleValue());
    EXPECT_EQ(event->Wait(0), platform::EventWait::TimedOut);
    event->Set();
    EXPECT_EQ(event->Wait(0), platform::EventWait::Signalled);
    EXPECT_EQ(event->Wait(0), platform::EventWait::TimedOut);  // the wait reset it
    // The driver is given the 32-bit value and signals the event through it.
    ASSERT_TRUE(SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(event->HandleValue()))));
    EXPECT_EQ(event->Wait(platform::Event::kInfinite), platform::EventWait::Signalled);
    EXPECT_EQ(other->Wait(0), platform::EventWait::TimedOut);
}

std::filesystem::path ProgramDirectory() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

TEST(Win32ServicesTest, ModulesLoadByBaseNameFromTheProgramsAndTheSystemsDirectory) {
    EXPECT_EQ(platform::LoadModule("kve_no_such_module"), nullptr);

    auto system = platform::LoadModule("kernel32");
    ASSERT_TRUE(system);
    EXPECT_NE(system->Symbol("GetTickCount"), nullptr);
    EXPECT_EQ(system->Symbol("NoSuchExport"), nullptr);

    auto beside = platform::LoadModule("kve_test_module");
    ASSERT_TRUE(beside);
    auto answer = reinterpret_cast<int (*)()>(beside->Symbol("KveTestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
}

TEST(Win32ServicesTest, ModulesAreNotLoadedFromTheCurrentDirectory) {
    // A library put into the current directory under the name asked for is not picked up.
    const std::filesystem::path planted = std::filesystem::temp_directory_path() / "kve_planted_test";
    std::filesystem::create_directories(planted);
    std::filesystem::copy_file(ProgramDirectory() / "kve_test_module.dll", planted / "kve_planted.dll",
                               std::filesystem::copy_options::overwrite_existing);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(planted);
    auto module = platform::LoadModule("kve_planted");
    std::filesystem::current_path(before);
    EXPECT_EQ(module, nullptr);
    HMODULE direct = LoadLibraryW((planted / "kve_planted.dll").c_str());  // the file itself is fine
    EXPECT_NE(direct, nullptr);
    if (direct) FreeLibrary(direct);
    std::filesystem::remove_all(planted);
}

}  // namespace
}  // namespace kvetest
