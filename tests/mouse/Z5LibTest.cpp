// The mouse library over the stand-in z5api: one open-call-close per operation, failures and
// missing exports, looking again for a library that was missing, and callers on several threads.
#include <gtest/gtest.h>
#include <kvedevice/Sequencer.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devicelib/mouse/Z5Lib.h"
#include "platform/sim/devices/Z5Mouse.h"
#include "support/MouseFixture.h"

namespace kvetest {
namespace {

// The product id that every operation passes; the virtual mouse answers to it by default.
constexpr uint16_t kPid = VirtualMouse::kDefaultProductId;

// One mouse-library operation: the z5api function it must reach, the status it returns when that
// function fails, and a runner that calls it.
struct Operation {
    const char* name;
    Function function;
    unsigned failure;
    std::function<unsigned(Z5LibBase&)> run;
};

const std::vector<Operation>& Operations() {
    // Static, so the pointers handed to the read and write calls stay valid after this function
    // returns; only the returned status is checked.
    static PROFILE_T record{};
    static unsigned char profile = 0;
    static const std::vector<Operation> operations = {
        {"GetProfileID", Function::GetCurrentProfileId, Z5_STATUS_READ_FAILED,
         [](Z5LibBase& z5) { return z5.GetProfileID(kPid, &profile); }},
        {"SetProfileID", Function::SetCurrentProfileId, Z5_STATUS_WRITE_FAILED,
         [](Z5LibBase& z5) { return z5.SetProfileID(kPid, 2); }},
        {"SetDriverControl", Function::SetDriverControl, Z5_STATUS_WRITE_FAILED,
         [](Z5LibBase& z5) { return z5.SetDriverControl(kPid, 0x5C); }},
        {"WriteProfile", Function::WriteProfile, Z5_STATUS_WRITE_FAILED,
         [](Z5LibBase& z5) { return z5.WriteProfile(kPid, 1, &record); }},
        {"ReadProfile", Function::ReadProfile, Z5_STATUS_READ_FAILED,
         [](Z5LibBase& z5) { return z5.ReadProfile(kPid, 1, &record); }},
    };
    return operations;
}

using Z5LibTest = MouseTest;

TEST_F(Z5LibTest, EachOperationOpensCallsItsFunctionAndClosesEvenWhenTheCallFails) {
    mouse = kve::sim::InstallZ5Mouse();
    Z5Lib* z5 = Z5Lib::Instance();
    ASSERT_NE(z5, nullptr);
    for (const Operation& op : Operations()) {
        for (bool fail : {false, true}) {
            mouse->ClearCalls();
            // Only this operation's function fails; open and close still succeed, so the close
            // must follow even a failed call.
            mouse->Fail(op.function, fail);
            EXPECT_EQ(op.run(*z5), fail ? op.failure : 0u) << op.name;
            // Reset at once, so that the next operation runs without the fault.
            mouse->Fail(op.function, false);
            const std::vector<z5api::Call> calls = mouse->Calls();
            // Exactly open, call and close, whether the call succeeded or not.
            ASSERT_EQ(calls.size(), 3u) << op.name;
            EXPECT_EQ(calls[0].function, Function::OpenDevice);
            EXPECT_EQ(calls[0].value, kPid);
            EXPECT_EQ(calls[1].function, op.function) << op.name;
            // The call goes to the device that was just opened, and the close below to the same
            // device.
            EXPECT_EQ(calls[1].device, calls[0].device) << op.name;
            EXPECT_EQ(calls[1].succeeded, !fail) << op.name;
            EXPECT_EQ(calls[2], (z5api::Call{Function::CloseDevice, calls[0].device, 0, true})) << op.name;
        }
    }
    // Values left by the successful runs of SetDriverControl and SetProfileID.
    EXPECT_EQ(mouse->DriverControl(), 0x5C);
    EXPECT_EQ(mouse->CurrentProfile(), 2);
}

// Each case runs in a process of its own: the library resolves its functions once.
class MissingExport : public MouseTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingExport, FailsTheOperationsThatNeedItWithNothingCalledAndLeavesTheOthersWorking) {
    const std::string missing = GetParam();
    mouse = kve::sim::InstallZ5Mouse(nullptr, {missing});
    Z5Lib* z5 = Z5Lib::Instance();
    ASSERT_NE(z5, nullptr);
    // Without open or close no operation can run its open-call-close, so every operation fails.
    const bool all = missing == "Open_device" || missing == "Close_device";
    for (const Operation& op : Operations()) {
        // Otherwise only the operation whose function has this export name fails.
        const bool affected = all || z5api::ExportName(op.function) == missing;
        mouse->ClearCalls();
        EXPECT_EQ(op.run(*z5), affected ? op.failure : 0u) << op.name;
        // A failing operation makes no call at all, not even the open; the others make all three.
        EXPECT_EQ(mouse->Calls().size(), affected ? 0u : 3u) << op.name;
    }
}

// Every export that the operations use, each missing in turn.
INSTANTIATE_TEST_SUITE_P(Z5Lib, MissingExport,
                         ::testing::Values("Open_device", "Close_device", "Get_current_profile_id",
                                           "Set_current_profile_id", "Set_driver_control", "Read_profile",
                                           "Write_profile"));

TEST_F(Z5LibTest, DirectCallWithAShortChunkIsRefusedWithoutACall) {
    mouse = kve::sim::InstallZ5Mouse();
    std::vector<uint8_t> payload(sizeof(PROFILE_T), 1);
    DeviceChunk chunk{};
    chunk.type = DLTID_Z5PROFILET | DEVICELIB_READ_FLAG;
    chunk.length = sizeof(PROFILE_T);  // the record would start at byte 1: one byte short
    chunk.data = payload.data();
    EXPECT_EQ(Z5Lib::Instance()->Read(kPid, chunk), Z5_STATUS_BAD_CHUNK);
    // A profile-number write needs one byte, so a zero-length chunk is refused.
    chunk.type = DLTID_Z5PROFILEID;
    chunk.length = 0;
    EXPECT_EQ(Z5Lib::Instance()->Write(kPid, chunk), Z5_STATUS_BAD_CHUNK);
    EXPECT_TRUE(mouse->Calls().empty());
}

TEST_F(Z5LibTest, InstanceLooksForTheLibraryOnEveryCallUntilItIsThere) {
    // Nothing installed: each call looks again and finds nothing, so a miss is not remembered.
    EXPECT_EQ(Z5Lib::Instance(), nullptr);
    EXPECT_EQ(Z5Lib::Instance(), nullptr);
    kve::sim::InstallZ5Mouse();
    Z5Lib* found = Z5Lib::Instance();
    ASSERT_NE(found, nullptr);
    // Installing nullptr in place of z5api does not change the instance already found.
    bench.InstallModule("z5api", nullptr);
    EXPECT_EQ(Z5Lib::Instance(), found) << "once found, the library stays";
}

// A library missing at Initialize is looked for again by a later chunk, but chunks that come
// within a second of a look that found nothing do not look again.
TEST_F(Z5LibTest, ChunksLookAgainForAMissingLibraryAtMostOnceASecond) {
    // Virtual time, so that the gap between looks can be stepped to the exact millisecond.
    bench.UseVirtualTime(true);
    StartWithoutModule();
    std::vector<uint8_t> stream = OneChunk(DLTID_Z5PROFILEID, {0});
    EXPECT_EQ(Send(Entry::Read, handle, stream), DL_STATUS_NO_Z5);

    mouse = kve::sim::InstallZ5Mouse();
    mouse->SetCurrentProfile(4);
    // One millisecond short of the gap, the chunk answers NO_Z5 without looking; after one more
    // millisecond the next chunk finds the library and reads profile 4.
    bench.Advance(Z5Lib::kLookAgainAfterMs - 1);
    EXPECT_EQ(Send(Entry::Read, handle, stream), DL_STATUS_NO_Z5) << "not looked for again yet";
    bench.Advance(1);
    EXPECT_EQ(Send(Entry::Read, handle, stream), 0u);
    EXPECT_EQ(PayloadOf(stream), std::vector<uint8_t>{4});
}

// Host threads and a running sequence use the mouse at once: every open-call-close runs alone.
TEST_F(Z5LibTest, CallsOfHostThreadsAndTheStepThreadNeverInterleave) {
    StartWithMouse();
    // Each mouse call yields 20 times, widening the window in which calls that are not serialized
    // would overlap.
    mouse->SetYieldsPerCall(20);
    ASSERT_NE(Sequencer_Initialize(nullptr), SEQ_ERR_NO_THREAD);
    // The step thread sets profiles 0 to 4 in turn, forever.
    const std::vector<uint8_t> step = OneChunk(DLTID_Z5PROFILEID, {0});
    // Stride 1, one pair: at each step, data byte `step` goes to template offset 8, payload byte
    // 0, so the steps set profiles 0 to 4; repeat 255 makes it endless.
    const uint8_t instructions[] = {1, 8, 0};
    const uint8_t profiles[] = {0, 1, 2, 3, 4};
    // DLLIB_Z5 sends each step to the mouse library.
    const uint32_t sequence = Sequencer_NewSequence("profiles", handle, DLLIB_Z5, 255, step.data(),
                                                    static_cast<uint32_t>(step.size()), instructions,
                                                    sizeof instructions, profiles, sizeof profiles);
    // A valid id is below SEQ_ERR_NO_THREAD.
    ASSERT_LT(sequence, SEQ_ERR_NO_THREAD);

    std::atomic<unsigned> failures{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                std::vector<uint8_t> number = OneChunk(DLTID_Z5PROFILEID, {0});
                std::vector<uint8_t> record = OneChunk(DLTID_Z5PROFILET, std::vector<uint8_t>(1 + sizeof(PROFILE_T), 0));
                // Byte 9 is payload byte 1, the profile the read selects; it cycles through every
                // profile slot.
                record[9] = static_cast<uint8_t>((t + i) % Z5_PROFILE_COUNT);
                // An atomic counter, since four threads count into it.
                if (Send(Entry::Read, handle, number) != 0) ++failures;
                if (Send(Entry::Read, handle, record) != 0) ++failures;
            }
        });
    }
    for (std::thread& host : hosts) host.join();
    // The step thread has had its turns meanwhile; a few more after the hosts are done.
    const size_t before = mouse->Calls().size();
    // Waits for at least three profile-setting steps and for calls after the hosts ended, so that
    // the step thread also ran on its own.
    EXPECT_TRUE(Eventually([&] {
        size_t steps = 0;
        for (const z5api::Call& call : mouse->Calls())
            if (call.function == Function::SetCurrentProfileId) ++steps;
        return steps >= 3 && mouse->Calls().size() > before;
    }));
    // Deleted before the checks, so that the step thread stops calling the mouse.
    Sequencer_DeleteSequence(sequence);

    EXPECT_EQ(failures.load(), 0u);
    // Across all threads, never more than one function call or one open device at a time.
    EXPECT_EQ(mouse->MostCallsAtOnce(), 1u);
    EXPECT_EQ(mouse->MostOpenAtOnce(), 1u);
    // No call used a device that had already been closed.
    EXPECT_EQ(mouse->CallsOnStaleReferences(), 0u);
    // The last step's close may still be running, so this waits for it.
    EXPECT_TRUE(Eventually([&] { return mouse->OpenReferences() == 0; }));
}

}  // namespace
}  // namespace kvetest
