// The bench's CX20805 headset chip as its command tables describe it: commands and replies, the
// transfer buffer, flash semantics of its serial memory, faults of its replies and power cuts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>

#include "platform/sim/Scenario.h"
#include "support/HeadsetChipFixture.h"
#include "support/SfsImageWriter.h"

namespace kvetest {
namespace {

using Fault = Cx20805Headset::Fault;
using PowerCut = Cx20805Headset::PowerCut;

constexpr int32_t kBadArguments = -1058;
constexpr int32_t kRefused = -1049;

std::vector<uint8_t> Bytes(size_t n, uint8_t first, uint8_t step = 1) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i * step);
    return bytes;
}

std::shared_ptr<Cx20805Headset> Chip(const std::function<void(Cx20805Headset::Config&)>& change = {}) {
    Cx20805Headset::Config config;
    config.identification = 0x01441F;  // 512 KiB
    if (change) change(config);
    return Cx20805Headset::Create(config);
}

TEST(Cx20805Headset, ProbesIdentifyAndKnowsItsMemory) {
    auto chip = Chip();
    // Commands 8 and 12 without arguments are rejected in a way that shows the chip knows them.
    for (uint16_t id : {8, 12}) {
        const ChipReply reply = Send(*chip, id, {}, 0);
        EXPECT_TRUE(reply.reply);
        EXPECT_EQ(reply.id, id);
        EXPECT_EQ(reply.module, Cx20805Headset::kModuleCtrl);
        EXPECT_EQ(reply.words, kBadArguments) << id;
    }
    const ChipReply id = Send(*chip, 267, {0, 0});
    EXPECT_EQ(id.words, 1);
    EXPECT_EQ(id.payload[0], 0x01441Fu);
    EXPECT_EQ(chip->MemorySize(), 0x80000u);
    EXPECT_EQ(Chip([](auto& c) { c.identification = 0x1720C2; })->MemorySize(), 0x800000u);
    // An identification the table does not know: the size is the configured one.
    EXPECT_EQ(Chip([](auto& c) { c.identification = 0x00C2; c.memorySize = 0x20000; })->MemorySize(), 0x20000u);

    // A chip without command 12 answers it (and every memory command) as unknown.
    auto old = Chip([](auto& c) { c.knowsCommand12 = false; });
    EXPECT_EQ(Send(*old, 8, {}, 0).words, kBadArguments);
    for (uint16_t unknown : {12, 13, 14, 15, 16, 267, 269, 270})
        EXPECT_EQ(Send(*old, unknown, {0, 1, 4096, 4096, 0}).words, Cx20805Headset::kErrUnknownCommand) << unknown;
    EXPECT_EQ(old->GrantedBufferSize(), 0u);
}

TEST(Cx20805Headset, GrantsBuffersUpToItsLimitAndRefusesBySize) {
    auto chip = Chip([](auto& c) {
        c.maxBufferSize = 2048;
        c.refusedBufferSizes = {1024};
    });
    EXPECT_EQ(Send(*chip, 12, {0, 1, 4096, 4096, 0}).words, kRefused);
    EXPECT_EQ(Send(*chip, 12, {0, 1, 3072, 3072, 0}).words, kRefused);
    EXPECT_EQ(Send(*chip, 12, {0, 1, 1024, 1024, 0}).words, kRefused);
    EXPECT_EQ(chip->GrantedBufferSize(), 0u);
    EXPECT_TRUE(Grant(*chip, 2048));
    EXPECT_EQ(chip->GrantedBufferSize(), 2048u);
    // Malformed grants: too few words, a first word other than 1, two different sizes.
    EXPECT_EQ(Send(*chip, 12, {0, 1, 64, 64}).words, kBadArguments);
    EXPECT_EQ(Send(*chip, 12, {0, 2, 64, 64, 0}).words, kBadArguments);
    EXPECT_EQ(Send(*chip, 12, {0, 1, 64, 32, 0}).words, kBadArguments);
    EXPECT_EQ(chip->GrantedBufferSize(), 2048u);
    // Size 0 releases.
    EXPECT_EQ(Send(*chip, 12, {0, 1, 0, 0, 0}).words, 0);
    EXPECT_EQ(chip->GrantedBufferSize(), 0u);
}

TEST(Cx20805Headset, MovesDataThroughItsBufferWithFlashSemantics) {
    auto chip = Chip();
    ASSERT_TRUE(Grant(*chip, 4096));
    const std::vector<uint8_t> block = Bytes(4096, 3, 7);
    chip->ClearCommands();
    ASSERT_EQ(WriteThroughBuffer(*chip, 3 * 4096, block).words, 0);
    // 85 pushes of 12 words and one of 4, then one program.
    EXPECT_EQ(chip->Count(13), 86u);
    EXPECT_EQ(chip->Count(14), 1u);
    EXPECT_EQ(chip->Memory(3 * 4096, 4096), block);

    // Reading: one copy into the buffer, then pulls of 13 words until it is empty.
    chip->ClearCommands();
    EXPECT_EQ(ReadThroughBuffer(*chip, 3 * 4096, 64), std::vector<uint8_t>(block.begin(), block.begin() + 64));
    const auto commands = chip->Commands();
    ASSERT_EQ(commands.size(), 4u);  // 270, then 269 answering 13, 3 and 0 words
    EXPECT_EQ(commands[0].id, 270);

    // Programming only clears bits; an erase sets the whole block to 0xFF, nothing else.
    chip->SetMemory(0, {0x0F, 0xFF, 0x3C});
    ASSERT_EQ(WriteThroughBuffer(*chip, 0, {0xF0, 0x5A, 0xFF, 0xFF}).words, 0);
    EXPECT_EQ(chip->Memory(0, 3), (std::vector<uint8_t>{0x00, 0x5A, 0x3C}));
    EXPECT_EQ(Send(*chip, 15, {0, 3 * 4096}).words, 0);
    EXPECT_EQ(chip->Memory(3 * 4096, 4096), std::vector<uint8_t>(4096, 0xFF));
    EXPECT_EQ(chip->Memory(0, 3), (std::vector<uint8_t>{0x00, 0x5A, 0x3C}));
}

TEST(Cx20805Headset, RefusesWhatItCannotDo) {
    const uint32_t end = 0x80000;
    struct Case {
        const char* what;
        uint16_t id;
        std::vector<uint32_t> payload;
        int words;
        bool grantFirst;
        int32_t error;
    };
    const Case cases[] = {
        {"push without a buffer", 13, {0, 1, 2}, -1, false, Cx20805Headset::kErrNoBuffer},
        {"program without a buffer", 14, {0, 0, 4}, -1, false, Cx20805Headset::kErrNoBuffer},
        {"fetch without a buffer", 270, {0, 0, 4}, -1, false, Cx20805Headset::kErrNoBuffer},
        {"pull without a buffer", 269, {0, 52}, 13, false, Cx20805Headset::kErrNoBuffer},
        {"program longer than the buffer", 14, {0, 0, 128}, -1, true, Cx20805Headset::kErrBufferOverrun},
        {"fetch longer than the buffer", 270, {0, 0, 128}, -1, true, Cx20805Headset::kErrBufferOverrun},
        {"program past the memory", 14, {0, end - 4, 8}, -1, true, Cx20805Headset::kErrAddress},
        {"fetch wrapping the address", 270, {0, 0xFFFFFFFC, 8}, -1, true, Cx20805Headset::kErrAddress},
        {"erase past the memory", 15, {0, end}, -1, false, Cx20805Headset::kErrAddress},
        {"more than 13 payload words", 13, {0}, 14, true, kBadArguments},
        {"push of 13 data words", 13, {0}, 14, true, kBadArguments},
        {"write protection state 2", 16, {0, 2}, -1, false, kBadArguments},
        {"unknown command", 99, {0}, -1, false, Cx20805Headset::kErrUnknownCommand},
    };
    for (const Case& c : cases) {
        auto chip = Chip();
        if (c.grantFirst) {
            ASSERT_TRUE(Grant(*chip, 64));
        }
        const ChipReply reply = Send(*chip, c.id, c.payload, c.words);
        EXPECT_TRUE(reply.reply) << c.what;
        EXPECT_EQ(reply.words, c.error) << c.what;
        EXPECT_EQ(chip->Memory(), std::vector<uint8_t>(end, 0xFF)) << c.what;
    }

    // A push past the granted size is refused and keeps what was pushed before.
    auto chip = Chip();
    ASSERT_TRUE(Grant(*chip, 8));
    EXPECT_EQ(Send(*chip, 13, {0, 0x11111111, 0x22222222}).words, 0);
    EXPECT_EQ(Send(*chip, 13, {0, 0x33333333}).words, Cx20805Headset::kErrBufferOverrun);
    // Another module than CTRL is not served.
    ASSERT_TRUE(chip->OnOutputReport(CommandReport(267, {0, 0}, -1, 0xB32D2400)));
    EXPECT_EQ(FetchReply(*chip).words, Cx20805Headset::kErrUnknownCommand);
}

TEST(Cx20805Headset, WriteProtectionRefusesOrDropsErasesAndPrograms) {
    for (bool drop : {false, true}) {
        auto chip = Chip([&](auto& c) {
            c.writeProtectedAtPowerOn = true;
            c.ignoreWritesWhenProtected = drop;
            c.contents = Bytes(8192, 1);
        });
        ASSERT_TRUE(chip->WriteProtected());
        ASSERT_TRUE(Grant(*chip, 64));
        const int32_t expected = drop ? 0 : Cx20805Headset::kErrProtected;
        EXPECT_EQ(Send(*chip, 15, {0, 0}).words, expected);
        EXPECT_EQ(WriteThroughBuffer(*chip, 4096, Bytes(16, 0)).words, expected);
        EXPECT_EQ(chip->Memory(0, 8192), Bytes(8192, 1));
        // Lifted, the same commands change the memory; restored, they do not again.
        EXPECT_EQ(Send(*chip, 16, {0, 0}).words, 0);
        EXPECT_FALSE(chip->WriteProtected());
        EXPECT_EQ(Send(*chip, 15, {0, 0}).words, 0);
        EXPECT_EQ(chip->Memory(0, 4096), std::vector<uint8_t>(4096, 0xFF));
        EXPECT_EQ(Send(*chip, 16, {0, 1}).words, 0);
        EXPECT_EQ(Send(*chip, 15, {0, 4096}).words, expected);
        const std::vector<uint8_t> before = Bytes(8192, 1);
        EXPECT_EQ(chip->Memory(4096, 4096), std::vector<uint8_t>(before.begin() + 4096, before.end()));
    }
}

// What the host fetches after a command that meets each fault.
TEST(Cx20805Headset, RepliesLateMissingStaleOrWrong) {
    struct Case {
        const char* what;
        Fault fault;
        unsigned echoes;      // fetches showing the command, reply flag clear
        unsigned stale;       // fetches showing the previous reply
        bool answered;        // then the reply shows
        bool erased;          // the erase was carried out
    };
    const Case cases[] = {
        {"late", Fault::Late(3), 3, 0, true, true},
        {"missing", Fault::Missing(), 20, 0, false, true},
        {"stale", Fault::Stale(2), 0, 2, true, true},
        {"ignored", Fault::Ignored(), 0, 20, false, false},
        {"error", Fault::Error(-7), 0, 0, true, false},
    };
    for (const Case& c : cases) {
        auto chip = Chip([](auto& config) { config.contents = Bytes(4096, 0); });
        ASSERT_EQ(Send(*chip, 267, {0, 0}).id, 267);  // the previous reply
        chip->InjectFault(15, 1, c.fault);
        ASSERT_TRUE(chip->OnOutputReport(CommandReport(15, {0, 0})));
        for (unsigned i = 0; i < c.echoes; ++i) {
            const ChipReply r = FetchReply(*chip);
            EXPECT_FALSE(r.reply) << c.what;
            EXPECT_EQ(r.id, 15) << c.what;
        }
        for (unsigned i = 0; i < c.stale; ++i) {
            const ChipReply r = FetchReply(*chip);
            EXPECT_TRUE(r.reply) << c.what;
            EXPECT_EQ(r.id, 267) << c.what;
        }
        if (c.answered) {
            const ChipReply r = FetchReply(*chip);
            EXPECT_TRUE(r.reply) << c.what;
            EXPECT_EQ(r.id, 15) << c.what;
            EXPECT_EQ(r.words, c.fault.kind == Fault::Kind::Error ? -7 : 0) << c.what;
        }
        EXPECT_EQ(chip->Memory(0, 1)[0], c.erased ? 0xFF : 0x00) << c.what;
        // The next command is answered normally.
        EXPECT_EQ(Send(*chip, 267, {0, 0}).payload[0], 0x01441Fu) << c.what;
    }

    // Wrong fields in a reply that comes at once.
    auto chip = Chip([](auto& config) { config.contents = Bytes(4096, 0); });
    ASSERT_TRUE(Grant(*chip, 64));
    ASSERT_EQ(Send(*chip, 270, {0, 0, 64}).words, 0);
    chip->InjectFault(269, 1, Fault::ClaimWords(0x7FFF));
    chip->InjectFault(269, 2, Fault::WrongModule());
    chip->InjectFault(267, 1, Fault::WrongId());
    EXPECT_EQ(Send(*chip, 269, {0, 52}, 13).words, 0x7FFF);
    EXPECT_NE(Send(*chip, 269, {0, 52}, 13).module, Cx20805Headset::kModuleCtrl);
    const ChipReply wrongId = Send(*chip, 267, {0, 0});
    EXPECT_TRUE(wrongId.reply);
    EXPECT_NE(wrongId.id, 267);
    EXPECT_NE(FetchReply(*chip).id, 267);  // and it stays so

    // Busy chips: every reply late, erases and programs later still.
    auto slow = Chip([](auto& config) {
        config.replyPolls = 1;
        config.erasePolls = 2;
    });
    ASSERT_TRUE(slow->OnOutputReport(CommandReport(15, {0, 0})));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(FetchReply(*slow).reply);
    EXPECT_TRUE(FetchReply(*slow).reply);
    EXPECT_EQ(slow->CommandCount(), 1u);
    EXPECT_EQ(slow->FetchCount(), 4u);
}

TEST(Cx20805Headset, PowerCutsKeepTheMemoryAsFarAsTheWorkGot) {
    struct Case {
        const char* what;
        PowerCut cut;
        unsigned commandsTaken;  // of the script below, including the one the power went in
        std::vector<uint8_t> block1;  // first bytes of block 1 after the cut
    };
    // The script: erase block 1, push 4 bytes, program them at block 1, erase block 2.
    const Case cases[] = {
        {"after the first command", PowerCut::AfterCommand(1), 1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"after the program", PowerCut::AfterCommand(3), 3, {0x10, 0x20, 0x30, 0x40}},
        {"during the program", PowerCut::DuringCommand(3, 2), 3, {0x10, 0x20, 0xFF, 0xFF}},
        {"during the erase", PowerCut::DuringCommand(1, 2), 1, {0xFF, 0xFF, 0x00, 0x00}},
        {"after block 1 is erased", PowerCut::AfterBlockErased(1), 1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"after block 1 is written", PowerCut::AfterBlockWritten(1), 3, {0x10, 0x20, 0x30, 0x40}},
        {"after block 2 is erased", PowerCut::AfterBlockErased(2), 4, {0x10, 0x20, 0x30, 0x40}},
    };
    for (const Case& c : cases) {
        auto chip = Chip([](auto& config) { config.contents = std::vector<uint8_t>(3 * 4096, 0); });
        ASSERT_TRUE(Grant(*chip, 4096));
        ASSERT_EQ(Send(*chip, 16, {0, 0}).words, 0);
        chip->ArmPowerCut(c.cut);
        const unsigned before = chip->CommandCount();
        const std::vector<Report> script = {
            CommandReport(15, {0, 4096}), CommandReport(13, {0, 0x40302010}),
            // The program covers the whole block (the rest of the granted buffer is zeros).
            CommandReport(14, {0, 4096, 4096}), CommandReport(15, {0, 2 * 4096})};
        for (const Report& report : script) {
            if (!chip->Powered()) break;
            EXPECT_TRUE(chip->OnOutputReport(report)) << c.what;
        }
        EXPECT_FALSE(chip->Powered()) << c.what;
        EXPECT_EQ(chip->CommandCount() - before, c.commandsTaken) << c.what;
        EXPECT_EQ(chip->Memory(4096, 4), c.block1) << c.what;
        // Back on: the memory stays, the chip starts afresh (no buffer, nothing to show).
        chip->PowerOn();
        EXPECT_TRUE(chip->Powered());
        EXPECT_EQ(chip->Memory(4096, 4), c.block1) << c.what;
        EXPECT_EQ(chip->GrantedBufferSize(), 0u);
        EXPECT_FALSE(FetchReply(*chip).reply);
    }
}

TEST(Cx20805Headset, AProgramThatReachesTheEndOfABlockCutsAfterIt) {
    auto chip = Chip();
    ASSERT_TRUE(Grant(*chip, 1024));
    ASSERT_EQ(Send(*chip, 16, {0, 0}).words, 0);
    chip->ArmPowerCut(PowerCut::AfterBlockWritten(1));
    for (uint32_t quarter = 0; quarter < 4 && chip->Powered(); ++quarter)
        WriteThroughBuffer(*chip, 4096 + quarter * 1024, Bytes(1024, static_cast<uint8_t>(quarter)));
    EXPECT_FALSE(chip->Powered());
    EXPECT_EQ(chip->Memory(4096 + 3 * 1024, 1024), Bytes(1024, 3));
}

// The chip through the library's HID layer: it is listed with its identity, speaks 62-byte
// reports, leaves at a power cut and comes back under a new handle with its memory.
class HeadsetOnTheBench : public BenchTest {
protected:
    static uint32_t Handle() {
        DeviceInfo* list = nullptr;
        DeviceLib_GetDevices(&list);
        uint32_t handle = 0;
        for (DeviceInfo* d = list; d != nullptr; d = d->next)
            if (d->vendorId == 0x1038 && d->productId == 0x1216) handle = d->handle;
        DeviceLib_FreeDevices(list);
        return handle;
    }
    static std::vector<uint8_t> Chunk(uint32_t type, const Report& report) {
        std::vector<uint8_t> stream(8 + 64, 0);
        std::memcpy(stream.data(), &type, 4);
        const uint32_t length = 62;
        std::memcpy(stream.data() + 4, &length, 4);
        std::copy(report.begin(), report.end(), stream.begin() + 8);
        return stream;
    }
    // One exchange as a host makes it with a HID chunk: the read chunk's report goes out as an
    // output report, then the input report is fetched over the control pipe into the chunk.
    static uint32_t Exchange(uint32_t handle, const Report& command, ChipReply& reply) {
        std::vector<uint8_t> stream = Chunk(DLTID_HIDIONOW, command);
        const uint32_t status = DeviceLib_Read(handle, DLLIB_HID, stream.data(), static_cast<uint32_t>(stream.size()));
        reply = DecodeReply(Report(stream.begin() + 8, stream.begin() + 8 + 62));
        return status;
    }
};

TEST_F(HeadsetOnTheBench, ServesTheLibraryAndSurvivesAPowerCutWithItsMemory) {
    auto chip = Cx20805Headset::Create();
    bench.Plug(chip);
    DeviceLib_Initialize();
    ASSERT_TRUE(WaitForMessageThread());
    const uint32_t handle = Handle();
    ASSERT_NE(handle, 0u);

    ChipReply reply;
    ASSERT_EQ(Exchange(handle, CommandReport(267, {0, 0}), reply), 0u);
    EXPECT_TRUE(reply.reply);
    EXPECT_EQ(reply.payload[0], 0x1620C2u);

    // The power goes right after the erase: the erase is done, the reply never comes.
    chip->ArmPowerCut(PowerCut::AfterCommand(1));
    bench.UseVirtualTime(true);  // the library's retries of the failing fetch
    EXPECT_NE(Exchange(handle, CommandReport(15, {0, 0}), reply), 0u);
    EXPECT_EQ(chip->Count(15), 1u);
    Settle();
    EXPECT_EQ(Handle(), 0u);
    EXPECT_EQ(chip->Present(), nullptr);

    chip->PowerOn();
    Settle();
    const uint32_t again = Handle();
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, handle);
    EXPECT_EQ(chip->Present()->Identity().path, chip->Identity().path);
    EXPECT_EQ(chip->Memory(0, 4096), std::vector<uint8_t>(4096, 0xFF));
    ASSERT_EQ(Exchange(again, CommandReport(267, {0, 0}), reply), 0u);
    EXPECT_EQ(reply.id, 267);
}

TEST_F(HeadsetOnTheBench, TheMemoryIsBusyForItsEraseAndProgramTimes) {
    bench.UseVirtualTime(true);
    auto chip = Chip([](auto& config) {
        config.eraseBusyMs = 40;
        config.programBusyMs = 3;
    });
    ASSERT_TRUE(Grant(*chip, 64));
    ASSERT_TRUE(chip->OnOutputReport(CommandReport(15, {0, 0})));
    EXPECT_FALSE(FetchReply(*chip).reply);
    bench.Advance(39);
    EXPECT_FALSE(FetchReply(*chip).reply);
    bench.Advance(1);
    EXPECT_TRUE(FetchReply(*chip).reply);
    ASSERT_TRUE(chip->OnOutputReport(CommandReport(14, {0, 0, 4})));
    bench.Advance(2);
    EXPECT_FALSE(FetchReply(*chip).reply);
    bench.Advance(1);
    EXPECT_TRUE(FetchReply(*chip).reply);
    // Other commands answer at once.
    EXPECT_TRUE(Send(*chip, 267, {0, 0}).reply);
}

// A host thread keeps the chip busy while the test cuts and restores the power and looks inside.
TEST_F(HeadsetOnTheBench, PowerCyclesAndInspectionRaceNothingWithAHostThread) {
    auto chip = Cx20805Headset::Create();
    bench.Plug(chip);
    std::atomic<bool> stop{false};
    std::atomic<unsigned> answered{0};
    std::thread host([&] {
        while (!stop) {
            auto present = chip->Present();
            if (!present) continue;
            present->OnOutputReport(CommandReport(267, {0, 0}));
            Report input(62, 0);
            if (present->OnGetInputReport(input) && DecodeReply(input).reply) ++answered;
        }
    });
    for (int round = 0; round < 50; ++round) {
        chip->PowerOff();
        EXPECT_EQ(chip->Memory(0, 4).size(), 4u);
        EXPECT_EQ(chip->Present(), nullptr);
        chip->PowerOn();
        EXPECT_NE(chip->Present(), nullptr);
        EXPECT_EQ(chip->Memory(0, 4096), std::vector<uint8_t>(4096, 0xFF));
    }
    EXPECT_TRUE(Eventually([&] { return answered > 0; }));
    stop = true;
    host.join();
}

TEST_F(HeadsetOnTheBench, DefaultScenarioHeadsetIsTheChipWithOldFirmware) {
    auto plugged = kve::sim::PlugDefaultScenario();
    std::shared_ptr<Cx20805Headset> chip;
    for (const auto& device : plugged)
        if (auto c = std::dynamic_pointer_cast<Cx20805Headset>(device)) chip = c;
    ASSERT_NE(chip, nullptr);
    const kve::sim::HidIdentity& id = chip->Identity();
    EXPECT_EQ(id.vendorId, 0x1038);
    EXPECT_EQ(id.productId, 0x1216);
    EXPECT_EQ(id.inputReportLength, 62);
    EXPECT_EQ(id.outputReportLength, 62);
    EXPECT_EQ(id.path, kve::sim::HeadsetIdentity().path);

    const std::vector<uint8_t> memory = chip->Memory();
    const SfsBoot boot = CheckSfsBoot(memory);
    EXPECT_TRUE(boot.boots) << boot.reason;
    EXPECT_EQ(boot.partition, 0);
    uint32_t version = 0;
    std::memcpy(&version, memory.data() + 0x10, 4);
    EXPECT_EQ(version, 0x00030100u);
    // The current firmware differs from it.
    SfsImageSpec current = kve::sim::HeadsetFirmwareSpec(true);
    const SfsImage image = MakeSfsImage(current);
    EXPECT_NE(std::vector<uint8_t>(memory.begin() + 4096 * image.mBlock, memory.begin() + 4096 * (image.mBlock + 1)),
              std::vector<uint8_t>(image.bytes.begin() + 4096 * image.mBlock, image.bytes.begin() + 4096 * (image.mBlock + 1)));
}

// The memory's contents are made when the memory is first used, once; a load before that replaces
// them without making them.
TEST(Cx20805Headset, MakesItsContentsOnFirstUse) {
    int made = 0;
    const auto counted = [&](Cx20805Headset::Config& c) {
        c.makeContents = [&made] {
            ++made;
            return Bytes(4096, 7);
        };
    };
    // First used by the host (a copy into the buffer, then a pull) or by a look at the memory.
    auto chip = Chip(counted);
    EXPECT_EQ(chip->MemorySize(), 0x80000u);
    EXPECT_EQ(Send(*chip, 267, {0, 0}).payload[0], 0x01441Fu);
    ASSERT_TRUE(Grant(*chip, 64));
    EXPECT_EQ(made, 0);
    EXPECT_EQ(ReadThroughBuffer(*chip, 0, 16), Bytes(16, 7));
    EXPECT_EQ(chip->Memory(4080, 32), [] {
        std::vector<uint8_t> expected = Bytes(16, 7 + 4080 % 256);
        expected.resize(32, 0xFF);
        return expected;
    }());
    EXPECT_EQ(made, 1);

    auto loaded = Chip(counted);
    loaded->LoadMemory(Bytes(8, 1));
    EXPECT_EQ(loaded->Memory(0, 16), [] {
        std::vector<uint8_t> expected = Bytes(8, 1);
        expected.resize(16, 0xFF);
        return expected;
    }());
    EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace kvetest
