// The Windows build of the library and the stand-in z5api.dll: the library is looked for in the
// program's directory (and the system's), never in the current one. Built twice: beside the
// stand-in, and in a directory without it (whose tests make the stand-in's directory current).
#include <gtest/gtest.h>
#include <kvedevice/DeviceLib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "devicelib/mouse/Z5Lib.h"
#include "platform/Module.h"
#include "platform/win32/Win32Api.h"
#include "z5api/VirtualMouse.h"

namespace kvetest {
namespace {

constexpr uint16_t kMousePid = 0x1369;

std::filesystem::path ProgramDirectory() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

#ifndef KVE_Z5API_ABSENT

TEST(Z5ApiOnWin32, TheLibraryBesideTheProgramIsLoadedAndReadsAProfile) {
    ASSERT_TRUE(std::filesystem::exists(ProgramDirectory() / "z5api.dll"));
    Z5Lib* z5 = Z5Lib::Instance();
    ASSERT_NE(z5, nullptr);
    auto standIn = kve::platform::LoadModule("z5api");  // the same library, to reach its mouse
    ASSERT_TRUE(standIn);
    auto mouseOf = reinterpret_cast<z5api::Mouse* (*)()>(standIn->Symbol("Z5StandIn_Mouse"));
    ASSERT_NE(mouseOf, nullptr);
    z5api::Mouse* mouse = mouseOf();

    PROFILE_T stored;
    std::memset(&stored, 0x3C, sizeof stored);
    stored.number = 1;
    mouse->SetProfile(1, stored);
    // A profile read chunk: byte 1 selects the profile, the record lands from byte 1 on.
    std::vector<uint8_t> payload(1 + sizeof(PROFILE_T), 0);
    payload[1] = 1;
    DeviceChunk chunk{};
    chunk.type = DLTID_Z5PROFILET | DEVICELIB_READ_FLAG;
    chunk.length = static_cast<uint32_t>(payload.size());
    chunk.data = payload.data();
    ASSERT_EQ(z5->Read(kMousePid, chunk), 0u);
    EXPECT_EQ(std::memcmp(payload.data() + 1, &stored, sizeof stored), 0);
    EXPECT_EQ(mouse->OpenReferences(), 0u);
    EXPECT_EQ(z5->ReadProfile(0x0BAD, 1, &stored), DL_STATUS_NO_DEVICE);
}

#else

TEST(Z5ApiOnWin32, TheLibraryInTheCurrentDirectoryIsNotLoadedAndChunksAnswerNoZ5) {
    const std::filesystem::path standIn = ProgramDirectory().parent_path() / "z5api-standin";
    ASSERT_TRUE(std::filesystem::exists(standIn / "z5api.dll")) << standIn;
    ASSERT_FALSE(std::filesystem::exists(ProgramDirectory() / "z5api.dll"));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(standIn);

    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    std::vector<uint8_t> stream(12, 0);
    const uint32_t type = DLTID_Z5PROFILEID, length = 1;
    std::memcpy(stream.data(), &type, 4);
    std::memcpy(stream.data() + 4, &length, 4);
    EXPECT_EQ(DeviceLib_Read(1, DLLIB_Z5, stream.data(), static_cast<uint32_t>(stream.size())), DL_STATUS_NO_Z5);
    EXPECT_EQ(Z5Lib::Instance(), nullptr);
    std::filesystem::current_path(before);
}

#endif

}  // namespace
}  // namespace kvetest
