// The CX20805 device object on the bench's headset: the probe, command exchanges with late, missing,
// stale and wrong replies, framing, and the serial memory operations as the chip sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "devicelib/headset/CxAudioHidDev20805.h"
#include "devicelib/hid/HIDLib.h"
#include "support/HeadsetFixture.h"

namespace kvetest {
namespace {

using kve::sim::TransferKind;
using Fault = Cx20805Headset::Fault;

CxCommand MakeCommand(uint16_t id, uint16_t words, std::initializer_list<uint32_t> payload = {}) {
    CxCommand command{};
    command.command_id = id;
    command.num_32b_words = words;
    command.app_module_id = CX_MODULE_CTRL;
    std::copy(payload.begin(), payload.end(), command.payload);
    return command;
}

class CxTransportTest : public HeadsetTest {
protected:
    void SetUp() override {
        HeadsetTest::SetUp();
        bench.UseVirtualTime(true);
        // The HID layer's message thread must listen before a chip leaves, or the library never
        // hears of it and keeps listing it (a slow thread start, as under wine, shows it).
        HIDLib::Instance()->Initialize();
        ASSERT_TRUE(WaitForMessageThread());
    }

    // Plugs the chip and makes the device object over the library's HID layer.
    std::unique_ptr<CxAudioHidDev20805> Open(const Cx20805Headset::Config& config = {}) {
        chip = PlugHeadset(config);
        auto device = std::make_unique<CxAudioHidDev20805>();
        chip->ClearCommands();
        return device;
    }
    unsigned Fetches() const { return chip->Stats(TransferKind::GetInputReport).started; }

    std::shared_ptr<Cx20805Headset> chip;
};

TEST_F(CxTransportTest, ProbeFindsTheMemoryCommandsAndTheMemorySize) {
    chip = PlugHeadset();
    CxAudioHidDev20805 device;
    EXPECT_NE(device.HidHandle(), 0u);
    EXPECT_TRUE(device.KnowsMemoryCommands());
    EXPECT_EQ(device.CachedMemorySize(), 0x400000u);
    EXPECT_EQ(chip->GrantedBufferSize(), 0u);  // the probe gives its buffer back

    // An identification the table does not know: the size comes from the header's sfssize.
    Cx20805Headset::Config unknown;
    unknown.identification = 0x00C2;
    unknown.memorySize = 0x100000;
    unknown.instance = 3;
    unknown.contents = MakeSfsImage(SfsImageSpec{}).bytes;
    auto other = Cx20805Headset::Create(unknown);
    chip->PowerOff();
    bench.Plug(other);
    Settle();
    CxAudioHidDev20805 second;
    EXPECT_EQ(second.CachedMemorySize(), uint32_t{MakeSfsImage(SfsImageSpec{}).sfsBlocks} * 4096);
}

TEST_F(CxTransportTest, AChipWithoutCommand12GetsNoMemoryCommand) {
    Cx20805Headset::Config config;
    config.knowsCommand12 = false;
    auto device = Open(config);
    EXPECT_FALSE(device->KnowsMemoryCommands());
    uint8_t bytes[64] = {};
    uint32_t size = 4096;
    SfsFlashInfo info;
    EXPECT_EQ(device->ReadMemory(0, 64, bytes, 64, nullptr), CX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(device->WriteMemory(0, 64, bytes, 64, nullptr), CX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(device->WriteBlock(1, bytes, 64, nullptr), CX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(device->EraseBlock(1), CX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(device->SetWriteProtect(0), CX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(device->GetFlashInfo(&info), CX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(device->CloseBuffer(), CX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(device->OpenBuffer(&size, 0), CX_ERR_DEVICE);
    EXPECT_EQ(device->GetMemorySize(), 0xFFFFFFFFu);
    EXPECT_EQ(chip->CommandCount(), 2u);  // the probe's two commands only
}

TEST_F(CxTransportTest, ExchangesWithLateMissingStaleAndWrongReplies) {
    struct Case {
        const char* what;
        bool faulty;
        Fault fault;
        uint32_t result;
        int32_t deviceError;
        unsigned fetches;
        const char* line;  // a line the exchange writes; null: it writes nothing
    };
    const Case cases[] = {
        {"first fetch", false, {}, CX_OK, 0, 1, nullptr},
        {"10th fetch", true, Fault::Late(9), CX_OK, 0, 10, nullptr},
        {"11th fetch", true, Fault::Late(10), CX_OK, 0, 11, "CxAudioHidDev20805::SendCommand(nTries) 11\n"},
        {"never", true, Fault::Missing(), CX_ERR_READ_FAILED, 0, 2000, "CxAudioHidDev20805::SendCommand(no reply)\n"},
        {"device error", true, Fault::Error(-1058), CX_ERR_DEVICE, -1058, 1, nullptr},
        {"stale first", true, Fault::Stale(3), CX_OK, 0, 4, "pCommand->command_id == response.command_id"},
        {"another module", true, Fault::WrongModule(), CX_ERR_READ_FAILED, 0, 2000,
         "pCommand->app_module_id == response.app_module_id"},
        {"another command", true, Fault::WrongId(), CX_ERR_READ_FAILED, 0, 2000,
         "pCommand->command_id == response.command_id"},
    };
    auto device = Open();
    for (const Case& c : cases) {
        // The chip's last reply is another command's, so a stale answer is told apart.
        ASSERT_EQ(device->CloseBuffer(), CX_OK);
        if (c.faulty) chip->InjectFault(CX_CMD_MEMORY_ID + CX_DIRECTION_READ, 1, c.fault);
        const unsigned before = Fetches();
        CxCommand response{};
        int32_t deviceError = 12345;
        CapturedOutput output;
        const CxCommand command = MakeCommand(CX_CMD_MEMORY_ID + CX_DIRECTION_READ, 2);
        EXPECT_EQ(device->SendCommand(&command, &response, &deviceError), c.result) << c.what;
        const std::string lines = output.Take();
        EXPECT_EQ(deviceError, c.deviceError) << c.what;
        EXPECT_EQ(Fetches() - before, c.fetches) << c.what;
        if (c.line == nullptr) {
            EXPECT_EQ(lines, "") << c.what;
        } else {
            EXPECT_NE(lines.find(c.line), std::string::npos) << c.what << ": " << lines;
        }
        if (c.result == CX_OK) {
            EXPECT_EQ(response.payload[0], 0x1620C2u) << c.what;
        }
        if (c.result == CX_ERR_DEVICE) {
            EXPECT_EQ(response.num_32b_words, 0xFBDEu) << c.what;  // copied out still
        }
        chip->ClearFaults();
    }
}

TEST_F(CxTransportTest, FramesCommandsAndChecksBuffers) {
    auto device = Open();
    // 61 bytes: two reports, the second with one data byte and zeros after it.
    uint8_t data[61];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(device->Write(data, sizeof data), CX_OK);
    const auto commands = chip->Commands();
    ASSERT_EQ(commands.size(), 2u);
    uint8_t second[60];
    std::memcpy(second, commands[1].message.data(), sizeof second);
    EXPECT_EQ(second[0], data[60]);
    for (size_t i = 1; i < sizeof second; ++i) EXPECT_EQ(second[i], 0) << i;

    uint8_t small[59];
    const unsigned before = Fetches();
    EXPECT_EQ(device->Read(small, sizeof small), CX_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(device->Read(nullptr, 60), CX_ERR_NULL_BUFFER);
    EXPECT_EQ(device->Read(small, 0), CX_ERR_ZERO_SIZE);
    EXPECT_EQ(device->Write(nullptr, 60), CX_ERR_NULL_BUFFER);
    EXPECT_EQ(device->Write(data, 0), CX_ERR_ZERO_SIZE);
    EXPECT_EQ(device->SendCommand(nullptr, nullptr, nullptr), CX_ERR_INVALID_ARG);
    EXPECT_EQ(Fetches(), before);

    // The command's own memory receives the response.
    CxCommand same = MakeCommand(CX_CMD_MEMORY_ID + CX_DIRECTION_READ, 2);
    EXPECT_EQ(device->SendCommand(&same, &same, nullptr), CX_OK);
    EXPECT_EQ(same.reply, 1u);
    EXPECT_EQ(same.payload[0], 0x1620C2u);
}

TEST_F(CxTransportTest, BufferGrantsShrinkByTheirStepAndEnd) {
    Cx20805Headset::Config config;
    config.refusedBufferSizes = {4096, 3072};
    auto device = Open(config);
    uint32_t size = 4096;
    EXPECT_EQ(device->OpenBuffer(&size, 1024), CX_OK);
    EXPECT_EQ(size, 2048u);
    EXPECT_EQ(chip->GrantedBufferSize(), 2048u);
    EXPECT_EQ(chip->Count(CX_CMD_BUFFER), 3u);

    // Nothing granted at all: the search ends at 0, and a step that would be 0 ends it at once.
    chip->Reconfigure([](Cx20805Headset::Config& c) { c.maxBufferSize = 0; });
    chip->ClearCommands();
    size = 4096;
    EXPECT_EQ(device->OpenBuffer(&size, 0), CX_ERR_DEVICE);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(chip->Count(CX_CMD_BUFFER), 2u);  // 4096, 2048
    size = 1;
    EXPECT_EQ(device->OpenBuffer(&size, 0), CX_ERR_DEVICE);
    EXPECT_EQ(chip->Count(CX_CMD_BUFFER), 3u);
    // A transfer with nothing granted moves nothing.
    uint8_t bytes[64];
    EXPECT_EQ(device->ReadMemory(0, 64, bytes, 64, nullptr), CX_ERR_DEVICE);
    EXPECT_EQ(chip->Count(CX_CMD_BUFFER_COPY + CX_DIRECTION_READ), 0u);
}

TEST_F(CxTransportTest, MemoryReadsAndWritesMoveWordsThroughTheBuffer) {
    auto device = Open();
    std::vector<uint8_t> pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(device->EraseBlock(3), CX_OK);
    chip->ClearCommands();
    ASSERT_EQ(device->WriteMemory(3 * 4096, 4096, pattern.data(), 4096, nullptr), CX_OK);
    EXPECT_EQ(chip->Count(CX_CMD_BUFFER_DATA), 86u);
    EXPECT_EQ(chip->Count(CX_CMD_BUFFER_COPY), 1u);
    const auto commands = chip->Commands();
    unsigned fours = 0;
    for (const auto& c : commands)
        if (c.id == CX_CMD_BUFFER_DATA && c.words == 5) ++fours;
    EXPECT_EQ(fours, 1u);  // 85 pushes of 12 words, one of 4
    EXPECT_EQ(chip->Memory(3 * 4096, 4096), pattern);

    chip->ClearCommands();
    std::vector<uint8_t> read(64);
    ASSERT_EQ(device->ReadMemory(3 * 4096, 64, read.data(), 64, nullptr), CX_OK);
    EXPECT_EQ(chip->Count(CX_CMD_BUFFER_COPY + CX_DIRECTION_READ), 1u);
    EXPECT_EQ(chip->Count(CX_CMD_BUFFER_DATA + CX_DIRECTION_READ), 2u);  // 13 words, then 3
    EXPECT_EQ(read, std::vector<uint8_t>(pattern.begin(), pattern.begin() + 64));

    // A buffer shorter than the answers: only what it holds is copied (the buffer is exactly
    // sized, so a byte more would be caught).
    chip->InjectFault(CX_CMD_BUFFER_DATA + CX_DIRECTION_READ, 1, Fault::ClaimWords(13));
    std::vector<uint8_t> eight(8);
    ASSERT_EQ(device->ReadMemory(3 * 4096, 64, eight.data(), 8, nullptr), CX_OK);
    EXPECT_EQ(eight, std::vector<uint8_t>(pattern.begin(), pattern.begin() + 8));

    // Answers that claim more than a reply holds, or end before the data did.
    for (int16_t claim : {int16_t{14}, int16_t{0x7FFF}, int16_t{0}}) {
        chip->InjectFault(CX_CMD_BUFFER_DATA + CX_DIRECTION_READ, 1, Fault::ClaimWords(claim));
        CapturedOutput output;
        EXPECT_EQ(device->ReadMemory(3 * 4096, 64, read.data(), 64, nullptr), CX_ERR_DEVICE) << claim;
        EXPECT_NE(output.Take().find(claim == 0 ? "0 == nRemainingDwords" : "response.num_32b_words <= cmd.num_32b_words"),
                  std::string::npos);
    }
}

TEST_F(CxTransportTest, MemorySizeFollowsTheIdentificationTable) {
    const std::pair<uint32_t, uint32_t> table[] = {
        {0x00481F, 0x800000}, {0x00861F, 0x200000}, {0x00871F, 0x400000}, {0x01441F, 0x80000},
        {0x01471F, 0x400000}, {0x1320C2, 0x80000},  {0x150201, 0x400000}, {0x1620C2, 0x400000},
        {0x1720C2, 0x800000}, {0x0000C2, 0xFFFFFFFF}, {0x1621C2, 0xFFFFFFFF},
    };
    unsigned instance = 3;
    for (const auto& [identification, size] : table) {
        Cx20805Headset::Config config;
        config.identification = identification;
        config.instance = instance++;
        auto device = Open(config);
        EXPECT_EQ(device->GetMemorySize(), size) << std::hex << identification;
        chip->PowerOff();
        Settle();
    }
}

TEST_F(CxTransportTest, FlashInfoOfABlankMemoryWritesTheMagic) {
    auto device = Open();
    SfsFlashInfo info{};
    ASSERT_EQ(device->GetFlashInfo(&info), CX_OK);
    EXPECT_EQ(info.active_partition, 0);
    const std::vector<uint8_t> magic = {'S', 'F', 'S', 'E'};
    EXPECT_EQ(chip->Memory(0, 4), magic);
    EXPECT_EQ(chip->GrantedBufferSize(), 0u);

    // A memory with partition 1 active: its header gives the summary.
    chip->LoadMemory(PlanCase(9, 1).memory);
    ASSERT_EQ(device->GetFlashInfo(&info), CX_OK);
    EXPECT_EQ(info.active_partition, 1);
    EXPECT_EQ(info.nPartitions, 2u);
    EXPECT_EQ(info.nPartitionsNew, 2u);
    EXPECT_EQ(info.firstBlockHigh, 0xFFFF);
}

}  // namespace
}  // namespace kvetest
