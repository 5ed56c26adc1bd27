// The Linux build of the library with the stand-in libz5api.so found on the program's run path: the
// library is loaded by name with the dynamic loader, and mouse chunks for an emulated mouse reach
// it. Built twice: with the whole stand-in, and with a copy that lacks Write_profile.
#include <gtest/gtest.h>
#include <kvedevice/DeviceLib.h>

#include <cstring>
#include <memory>

#include "devicelib/mouse/Z5Lib.h"
#include "platform/Module.h"
#include "support/Descriptors.h"
#include "support/HidrawTestbed.h"
#include "support/ListeningLoop.h"
#include "z5api/VirtualMouse.h"

namespace {

using kvetest::Bytes;

constexpr uint16_t kMousePid = 0x1369;

Bytes Chunk(uint32_t type, const Bytes& payload) {
    Bytes chunk(8 + (payload.size() + 3) / 4 * 4, 0);
    const auto length = static_cast<uint32_t>(payload.size());
    std::memcpy(chunk.data(), &type, 4);
    std::memcpy(chunk.data() + 4, &length, 4);
    std::copy(payload.begin(), payload.end(), chunk.begin() + 8);
    return chunk;
}

class LinuxZ5 : public ::testing::Test {
protected:
    void SetUp() override {
        kvetest::EmulatedIdentity id;
        id.productId = kMousePid;
        id.product = "Emulated Mouse";
        id.descriptor = kvetest::descriptors::VendorCommand();
        bed.Plug(id);
        ASSERT_EQ(DeviceLib_Initialize(), 0u);
        ASSERT_TRUE(kvetest::WaitForListeningLoop());
        DeviceInfo* list = nullptr;
        DeviceLib_GetDevices(&list);
        ASSERT_NE(list, nullptr);
        handle = list->handle;
        DeviceLib_FreeDevices(list);
        // The same library the device library loaded, opened again to reach its mouse.
        standIn = kve::platform::LoadModule("z5api");
        ASSERT_TRUE(standIn);
        auto mouseOf = reinterpret_cast<z5api::Mouse* (*)()>(standIn->Symbol("Z5StandIn_Mouse"));
        ASSERT_NE(mouseOf, nullptr);
        mouse = mouseOf();
    }

    uint32_t Read(Bytes& stream) { return DeviceLib_Read(handle, DLLIB_Z5, stream.data(), static_cast<uint32_t>(stream.size())); }
    uint32_t Write(Bytes& stream) { return DeviceLib_Write(handle, DLLIB_Z5, stream.data(), static_cast<uint32_t>(stream.size())); }

    kvetest::HidrawTestbed bed;
    uint32_t handle = 0;
    std::unique_ptr<kve::platform::Module> standIn;
    z5api::Mouse* mouse = nullptr;
};

// The two programs' tests carry different names.
#ifdef KVE_Z5API_WITHOUT_WRITE_PROFILE
using LinuxZ5WithoutWriteProfile = LinuxZ5;
#define Z5_FIXTURE LinuxZ5WithoutWriteProfile
#else
#define Z5_FIXTURE LinuxZ5
#endif

TEST_F(Z5_FIXTURE, ProfilesAreReadThroughTheLoadedLibrary) {
    PROFILE_T stored;
    std::memset(&stored, 0x7A, sizeof stored);
    stored.number = 2;
    mouse->SetProfile(2, stored);
    Bytes payload(1 + sizeof(PROFILE_T), 0);
    payload[1] = 2;
    Bytes stream = Chunk(DLTID_Z5PROFILET, payload);
    ASSERT_EQ(Read(stream), 0u);
    EXPECT_EQ(std::memcmp(stream.data() + 9, &stored, sizeof stored), 0);
    EXPECT_EQ(mouse->OpenReferences(), 0u);
}

#ifdef KVE_Z5API_WITHOUT_WRITE_PROFILE
TEST_F(Z5_FIXTURE, AMissingExportFailsOnlyWhatNeedsIt) {
    Bytes stream = Chunk(DLTID_Z5PROFILET, Bytes(sizeof(PROFILE_T), 0));
    EXPECT_EQ(Write(stream), Z5_STATUS_WRITE_FAILED);
    stream = Chunk(DLTID_Z5PROFILEID, {3});
    EXPECT_EQ(Write(stream), 0u);
    EXPECT_EQ(mouse->CurrentProfile(), 3);
}
#else
TEST_F(Z5_FIXTURE, ProfileNumberIsSetThroughTheLoadedLibrary) {
    Bytes stream = Chunk(DLTID_Z5PROFILEID, {3});
    ASSERT_EQ(Write(stream), 0u);
    EXPECT_EQ(mouse->CurrentProfile(), 3);
    stream = Chunk(DLTID_Z5PROFILEID, {0xEE});
    ASSERT_EQ(Read(stream), 0u);
    EXPECT_EQ(stream[8], 3);
}
#endif

}  // namespace
