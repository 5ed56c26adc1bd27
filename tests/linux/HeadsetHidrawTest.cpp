// The headset over hidraw, on a device emulated with umockdev: commands leave as 62-byte output
// reports and replies come back through HIDIOCGINPUT; on a kernel without that request (before 5.11)
// every exchange fails at once and a flash ends with its failure before anything is written.
#include <gtest/gtest.h>
#include <kvedevice/DeviceLib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/sim/devices/SfsImage.h"
#include "support/Chunks.h"
#include "support/Descriptors.h"
#include "support/HidrawTestbed.h"
#include "support/ListeningLoop.h"

using kvetest::Bytes;
using kvetest::Chunk;
using kvetest::EmulatedIdentity;
using kvetest::HidrawTestbed;

namespace {

constexpr uint32_t kReplyFlag = 0x80000000u;
constexpr uint32_t kIdentify = 11 + 256;

uint32_t Word(const Bytes& bytes, size_t offset) {
    uint32_t word;
    std::memcpy(&word, &bytes.at(offset), 4);
    return word;
}

// The chip's side of an exchange, from its command table: the command comes back with the reply
// flag, as a reply without results; the memory's identification carries one word.
Bytes Reply(const Bytes& output) {
    Bytes reply(output.begin(), output.end());
    reply.resize(62, 0);
    uint32_t word0 = Word(reply, 2) | kReplyFlag;
    const uint32_t id = (word0 >> 16) & 0x7FFF;
    word0 &= 0xFFFF0000u;
    if (id == kIdentify) {
        word0 |= 1;
        const uint32_t identification = 0x1620C2;
        std::memcpy(&reply[10], &identification, 4);
    }
    std::memcpy(&reply[2], &word0, 4);
    return reply;
}

Bytes IdentifyCommand() {
    Bytes payload(62, 0);
    const uint32_t word0 = (kIdentify << 16) | 2;
    const uint32_t module = 0xB32D2300;
    std::memcpy(&payload[2], &word0, 4);
    std::memcpy(&payload[6], &module, 4);
    return payload;
}

class HeadsetHidrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        EmulatedIdentity identity;
        identity.productId = 0x1216;
        identity.product = "Emulated Headset";
        identity.descriptor = kvetest::descriptors::HeadsetCommand();
        headset = testbed.Plug(identity);
        headset->AnswerOutputs(Reply);
        ASSERT_EQ(DeviceLib_Initialize(), 0u);
        ASSERT_TRUE(kvetest::WaitForListeningLoop());
        DeviceInfo* list = nullptr;
        DeviceLib_GetDevices(&list);
        for (DeviceInfo* d = list; d != nullptr; d = d->next)
            if (d->productId == 0x1216) handle = d->handle;
        DeviceLib_FreeDevices(list);
        ASSERT_NE(handle, 0u);
    }

    std::pair<uint32_t, Bytes> PassThrough() {
        Bytes stream = Chunk(DLTID_CNXTCMD, IdentifyCommand());
        const uint32_t status = DeviceLib_Read(handle, DLLIB_RQ4, stream.data(), static_cast<uint32_t>(stream.size()));
        return {status, kvetest::PayloadOf(stream)};
    }

    HidrawTestbed testbed;
    std::shared_ptr<kvetest::EmulatedHidraw> headset;
    uint32_t handle = 0;
};

TEST_F(HeadsetHidrawTest, CommandsGoOutAsReportsAndRepliesComeBackThroughInputRequests) {
    const auto [status, answer] = PassThrough();
    EXPECT_EQ(status, DL_STATUS_OK);
    EXPECT_EQ(Word(answer, 2), kReplyFlag | (kIdentify << 16) | 1);
    EXPECT_EQ(Word(answer, 10), 0x1620C2u);
    const std::vector<Bytes> outputs = headset->OutputReports();
    ASSERT_FALSE(outputs.empty());
    for (const Bytes& report : outputs) {
        ASSERT_EQ(report.size(), 62u);
        EXPECT_EQ(report[0], 1);
        EXPECT_EQ(report[1], 0);
    }
    EXPECT_EQ(Word(outputs.back(), 2), (kIdentify << 16) | 2);
}

TEST_F(HeadsetHidrawTest, WithoutTheInputRequestExchangesFailAtOnce) {
    headset->FailInputRequests(EINVAL);
    EXPECT_EQ(PassThrough().first, 0xF1A5FA11u);

    kve::sim::SfsImageSpec spec;
    spec.format = kve::sim::SfsImageSpec::Format::OnePartition;
    const auto image = kve::sim::MakeSfsImage(spec).bytes;
    const auto path = std::filesystem::temp_directory_path() / "kve-headset-hidraw.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    const std::string name = path.string();
    Bytes stream = Chunk(DLTID_CNXTFWFILENAME, Bytes(name.begin(), name.end()));
    const size_t before = headset->OutputReports().size();
    EXPECT_EQ(DeviceLib_Write(handle, DLLIB_RQ4, stream.data(), static_cast<uint32_t>(stream.size())),
              DL_STATUS_FLASH_FAILED);
    // Nothing beyond commands without arguments reached the chip: no memory command was sent.
    for (size_t i = before; i < headset->OutputReports().size(); ++i)
        EXPECT_EQ(Word(headset->OutputReports()[i], 2) & 0xFFFF, 0u) << i;
    std::filesystem::remove(path);
}

}  // namespace
