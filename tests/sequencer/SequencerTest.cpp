// The sequencer and its C interface: entries by name and id, result codes, stopping a device's
// sequences, the step thread on virtual time, one step thread per process, and the end of the
// thread at process exit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "devicelib/sequencer/Sequencer.h"
#include "support/SequenceFixture.h"

namespace kvetest {
namespace {

using Bytes = std::vector<uint8_t>;

class SequencerTest : public SequenceBenchTest {
protected:
    void SetUp() override {
        SequenceBenchTest::SetUp();
        bench.UseVirtualTime(true);
    }
    void TearDown() override {
        // Nothing steps once the bench is back on real time and the devices are gone.
        for (uint32_t handle : known) Sequencer_StopDevice(handle);
        SequenceBenchTest::TearDown();
    }
    // A sequence whose every step sends one 4-byte report starting with `marker` (endless unless
    // `repeat` says otherwise; each step is one pass).
    static uint32_t New(const char* name, uint32_t handle, uint8_t marker, unsigned repeat = 255,
                        unsigned libType = DLLIB_HID) {
        const Bytes templ = OneChunk(DLTID_HIDIO, {marker, 0, 0, 0});
        return Sequencer_NewSequence(name, handle, libType, repeat, templ.data(),
                                     uint32_t(templ.size()), nullptr, 0, nullptr, 0);
    }
    // Moves virtual time on and waits until the step thread has done what fell due.
    void Advance(uint32_t ms) {
        bench.Advance(ms);
        Settle();
    }
    static void Settle() {
        ASSERT_TRUE(Eventually([] { return Bench::Instance().ClockWaitsSettled(); }));
    }
};

TEST_F(SequencerTest, NamesReplaceTenAtMostAndStepsKeepTheOrderOfEntries) {
    auto device = PlugDevice(1);
    const uint32_t handle = Handles().at(0);
    std::vector<uint32_t> ids;
    for (uint8_t i = 0; i < 10; ++i) {
        const std::string name = "s" + std::to_string(i);
        ids.push_back(New(name.c_str(), handle, i));
        if (i > 0) {
            EXPECT_GT(ids[i], ids[i - 1]);
        }
    }
    Sequencer* sequencer = Sequencer::Instance();
    EXPECT_EQ(sequencer->SequenceCount(), 10);

    EXPECT_EQ(New("s10", handle, 10), SEQ_ERR_FULL);
    EXPECT_EQ(sequencer->SequenceCount(), 10);

    // Full, yet a known name still replaces its entry, in place, with a new id.
    const uint32_t replacement = New("s3", handle, 0x33);
    EXPECT_GT(replacement, ids[9]);
    EXPECT_EQ(sequencer->SequenceCount(), 10);
    EXPECT_EQ(Sequencer_StopSequence(ids[3]), SEQ_ERR_NOT_FOUND);

    sequencer->Step();
    EXPECT_EQ(FirstBytes(*device), (Bytes{0, 1, 2, 0x33, 4, 5, 6, 7, 8, 9}));

    // Deleting the first entry keeps the others in order.
    device->ClearRecords();
    EXPECT_EQ(Sequencer_DeleteSequence(ids[0]), SEQ_OK);
    EXPECT_EQ(Sequencer_DeleteSequence(ids[0]), SEQ_ERR_NOT_FOUND);
    EXPECT_EQ(sequencer->SequenceCount(), 9);
    sequencer->Step();
    EXPECT_EQ(FirstBytes(*device), (Bytes{1, 2, 0x33, 4, 5, 6, 7, 8, 9}));
}

TEST_F(SequencerTest, ResultCodesOfStartStopResumeAndDelete) {
    EXPECT_EQ(Sequencer_DeleteSequence(1), SEQ_ERR_NOT_FOUND);  // nothing there yet
    EXPECT_EQ(Sequencer_StopDevice(1), SEQ_ERR_EMPTY);
    auto device = PlugDevice(1);
    const uint32_t handle = Handles().at(0);
    const uint32_t id = New("a", handle, 1);
    const uint32_t unknown = id + 100;
    struct Call {
        const char* what;
        uint32_t (*call)(uint32_t);
        uint32_t onId;
        uint32_t onUnknown;
    } calls[] = {
        {"start while running", Sequencer_StartSequence, SEQ_ERR_RUNNING, SEQ_ERR_NOT_FOUND},
        {"resume while running", Sequencer_ResumeSequence, SEQ_ERR_RUNNING, SEQ_ERR_NOT_FOUND},
        {"stop", Sequencer_StopSequence, SEQ_OK, SEQ_ERR_NOT_FOUND},
        {"stop again", Sequencer_StopSequence, SEQ_ERR_NOT_RUNNING, SEQ_ERR_NOT_FOUND},
        {"resume", Sequencer_ResumeSequence, SEQ_OK, SEQ_ERR_NOT_FOUND},
        {"stop before start", Sequencer_StopSequence, SEQ_OK, SEQ_ERR_NOT_FOUND},
        {"start", Sequencer_StartSequence, SEQ_OK, SEQ_ERR_NOT_FOUND},
        {"delete", Sequencer_DeleteSequence, SEQ_OK, SEQ_ERR_NOT_FOUND},
        {"start after delete", Sequencer_StartSequence, SEQ_ERR_NOT_FOUND, SEQ_ERR_NOT_FOUND},
    };
    for (const Call& c : calls) {
        EXPECT_EQ(c.call(unknown), c.onUnknown) << c.what;
        EXPECT_EQ(c.call(id), c.onId) << c.what;
    }

    // A finished sequence is stopped; starting it plays it again.
    const uint32_t once = New("once", handle, 7, 1);
    Sequencer::Instance()->Step();
    Sequencer::Instance()->Step();
    EXPECT_EQ(FirstBytes(*device), (Bytes{7}));
    EXPECT_EQ(Sequencer_StopSequence(once), SEQ_ERR_NOT_RUNNING);
    EXPECT_EQ(Sequencer_StartSequence(once), SEQ_OK);
    Sequencer::Instance()->Step();
    EXPECT_EQ(FirstBytes(*device), (Bytes{7, 7}));
}

TEST_F(SequencerTest, StopDeviceStopsOnlyThatDevicesSequences) {
    auto first = PlugDevice(1);
    auto second = PlugDevice(2);
    const auto handles = Handles();
    ASSERT_EQ(handles.size(), 2u);
    const uint32_t a = New("a", handles[0], 0xA);
    const uint32_t b = New("b", handles[1], 0xB);
    const uint32_t c = New("c", handles[0], 0xC);
    EXPECT_EQ(Sequencer_StopDevice(handles[0]), SEQ_OK);
    Sequencer::Instance()->Step();
    EXPECT_TRUE(first->OutputReports().empty());
    EXPECT_EQ(FirstBytes(*second), (Bytes{0xB}));
    EXPECT_EQ(Sequencer_StopSequence(a), SEQ_ERR_NOT_RUNNING);
    EXPECT_EQ(Sequencer_StopSequence(c), SEQ_ERR_NOT_RUNNING);
    EXPECT_EQ(Sequencer_StopSequence(b), SEQ_OK);
    EXPECT_EQ(Sequencer_StopDevice(0x7777), SEQ_OK);
}

TEST_F(SequencerTest, StepThreadStepsEvery100MsAndBlocksWhileNothingRuns) {
    auto device = PlugDevice(1);
    const uint32_t handle = Handles().at(0);
    Completions::Watch(device);
    // No sequence yet: the callback is stored all the same.
    EXPECT_EQ(Sequencer_Initialize(Completions::Record), SEQ_ERR_EMPTY);
    Settle();

    // Two passes of two steps; the first step comes at once.
    const Bytes templ = OneChunk(DLTID_HIDIO, {0, 0, 0, 0});
    const Bytes instructions{1, 8, 0};
    const Bytes data{1, 2};
    const uint32_t id = Sequencer_NewSequence("blink", handle, DLLIB_HID, 2, templ.data(),
                                              uint32_t(templ.size()), instructions.data(),
                                              uint32_t(instructions.size()), data.data(),
                                              uint32_t(data.size()));
    Settle();
    EXPECT_EQ(FirstBytes(*device), (Bytes{1}));
    Advance(99);
    EXPECT_EQ(FirstBytes(*device), (Bytes{1}));
    Advance(1);
    EXPECT_EQ(FirstBytes(*device), (Bytes{1, 2}));
    auto completions = Completions::Take();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].id, id);
    EXPECT_NE(completions[0].thread, std::this_thread::get_id());

    // A second Initialize starts nothing; its callback replaces the first for every sequence.
    EXPECT_EQ(Sequencer_Initialize(nullptr), SEQ_OK);
    Advance(100);
    Advance(100);
    EXPECT_EQ(FirstBytes(*device), (Bytes{1, 2, 1, 2}));
    EXPECT_TRUE(Completions::Take().empty());

    // Finished: the thread waits without a time limit and leaves the clock alone.
    const uint32_t now = bench.Now();
    Advance(10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(bench.Now(), now + 10000);
    EXPECT_EQ(device->OutputReports().size(), 4u);

    // Starting it again wakes the thread at once.
    EXPECT_EQ(Sequencer_StartSequence(id), SEQ_OK);
    Settle();
    EXPECT_EQ(device->OutputReports().size(), 5u);
}

TEST_F(SequencerTest, OneStepThreadHoweverManyThreadsInitialize) {
    CapturedOutput out;
    std::vector<std::thread> threads;
    std::vector<uint32_t> results(4, 1);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = Sequencer::Instance()->Initialize(); });
    for (auto& t : threads) t.join();
    Settle();  // the thread has started and waits
    const std::string text = out.Take();
    EXPECT_EQ(results, std::vector<uint32_t>(4, SEQ_OK));
    EXPECT_EQ(Occurrences(text, "initializing\n"), 4u);
    EXPECT_EQ(Occurrences(text, "  started step thread\n"), 1u);
    EXPECT_EQ(Occurrences(text, "*DEVICELIB* - void Sequencer::StepLoop()\n\tstarting step_loop thread\n"),
              1u);
}

TEST_F(SequencerTest, AFailedThreadStartIsReportedAndALaterCallStartsIt) {
    auto device = PlugDevice(1);
    const uint32_t handle = Handles().at(0);
    New("a", handle, 1);
    bench.faults.createThread = true;
    EXPECT_EQ(Sequencer_Initialize(nullptr), SEQ_ERR_NO_THREAD);
    bench.faults.createThread = false;
    EXPECT_EQ(Sequencer_Initialize(nullptr), SEQ_OK);
    Settle();
    EXPECT_EQ(FirstBytes(*device), (Bytes{1}));
}

TEST_F(SequencerTest, FirmwareTemplatesAreRefusedAndTheStepThreadNeverWaitsOnItself) {
    auto device = PlugDevice(1);
    const uint32_t handle = Handles().at(0);
    ASSERT_EQ(Sequencer_Initialize(nullptr), SEQ_ERR_EMPTY);
    // A whole update record, so that the stream walk would take the chunk to the firmware frame.
    const Bytes image = FirmwareChunk(DLTID_KVFWFILENAME, 0x1501, 0x1502, "fw.bin");
    EXPECT_EQ(Sequencer_NewSequence("flash", handle, DLLIB_KVE, 1, image.data(),
                                    uint32_t(image.size()), nullptr, 0, nullptr, 0),
              SEQ_ERR_FIRMWARE);
    EXPECT_EQ(Sequencer::Instance()->SequenceCount(), 0);

    // A template that only becomes a firmware chunk when rewritten. Sent, its firmware frame would
    // stop the device's sequences from the step thread, under the step's own lock. Its steps are
    // not sent, and the host's calls, stopping the device included, go through.
    const Bytes templ = FirmwareChunk(DLTID_CLEARMACROS, 0x1501, 0x1502, "fw.bin");
    const Bytes instructions{1, 0, 0};
    const Bytes data{DLTID_KVFWFILENAME};
    CapturedOutput out;
    const uint32_t id = Sequencer_NewSequence("sly", handle, DLLIB_KVE, 255, templ.data(),
                                              uint32_t(templ.size()), instructions.data(),
                                              uint32_t(instructions.size()), data.data(),
                                              uint32_t(data.size()));
    EXPECT_LT(id, SEQ_ERR_NO_THREAD);
    Settle();
    Advance(100);
    EXPECT_EQ(Sequencer_StopDevice(handle), SEQ_OK);
    EXPECT_EQ(Sequencer_StopSequence(id), SEQ_ERR_NOT_RUNNING);
    EXPECT_EQ(Occurrences(out.Take(), "firmware chunk in template: step not sent\n"), 2u);
}

// An engine firmware chunk naming an image that does not exist: the frame runs, the update fails.
Bytes MissingImageChunk() {
    return FirmwareChunk(DLTID_KVFWFILENAME, 0x1501, 0x1502, "/nonexistent/kve-image.bin");
}

uint32_t g_callbackHandle = 0;
std::atomic<uint32_t> g_nestedStatus{0};

// Starts a firmware write from the sequencer's end-of-pass callback, on the step thread.
void FlashFromCompletion(uint32_t) {
    Bytes chunk = MissingImageChunk();
    g_nestedStatus = DeviceLib_Write(g_callbackHandle, DLLIB_KVE, chunk.data(),
                                     uint32_t(chunk.size()));
}

// Starts a firmware write from the firmware callback, inside the firmware operation.
void FlashFromFirmwareCallback(DeviceInfo* device, void* event) {
    FirmwareEvent firmware;
    std::memcpy(&firmware, event, sizeof firmware);
    if (firmware.status != DEVICELIB_FWSTATUS_STARTED) return;
    Bytes chunk = MissingImageChunk();
    g_nestedStatus = DeviceLib_Write(device->handle, DLLIB_KVE, chunk.data(), uint32_t(chunk.size()));
}

TEST_F(SequencerTest, FirmwareWritesFromCallbacksEndInsteadOfWaitingOnThemselves) {
    auto device = PlugDevice(1);
    g_callbackHandle = Handles().at(0);
    g_nestedStatus = 0;
    // From the end of a pass: the update runs (and fails on its missing image); it stopped the
    // device's sequences, so the pass's last write is not sent.
    Sequencer_Initialize(FlashFromCompletion);
    New("once", g_callbackHandle, 0x11, 1);
    Settle();
    ASSERT_TRUE(Eventually([] { return g_nestedStatus != 0; }));
    EXPECT_EQ(g_nestedStatus, DL_STATUS_FLASH_FAILED);
    Settle();
    EXPECT_TRUE(device->OutputReports().empty());

    // From the firmware callback: refused with its own status, the outer update goes on.
    g_nestedStatus = 0;
    DeviceLib_SetCallback(DLCB_FIRMWARE, FlashFromFirmwareCallback);
    Bytes chunk = MissingImageChunk();
    EXPECT_EQ(DeviceLib_Write(g_callbackHandle, DLLIB_KVE, chunk.data(), uint32_t(chunk.size())),
              DL_STATUS_FLASH_FAILED);
    EXPECT_EQ(g_nestedStatus, DL_STATUS_FIRMWARE_NESTED);
    DeviceLib_SetCallback(DLCB_FIRMWARE, nullptr);
}

TEST_F(SequencerTest, HostCallsNeverWaitBehindASequencesPauses) {
    auto paused = PlugDevice(1);
    auto other = PlugDevice(2);
    const auto handles = Handles();
    ASSERT_EQ(Sequencer_Initialize(nullptr), SEQ_ERR_EMPTY);
    // One report, the longest pause there is, another report.
    const uint32_t longest = DEVICELIB_MAX_SLEEP_MS - 1;
    const uint32_t words[] = {DLTID_HIDIO, 4, 0x21, DLTID_SLEEP, 4, longest, DLTID_HIDIO, 4, 0x22};
    Bytes templ(sizeof words);
    std::memcpy(templ.data(), words, sizeof words);
    const uint32_t slow = Sequencer_NewSequence("slow", handles[0], DLLIB_HID, 255, templ.data(),
                                                uint32_t(templ.size()), nullptr, 0, nullptr, 0);
    ASSERT_TRUE(Eventually([&] { return paused->OutputReports().size() == 1; }));
    Settle();  // the step thread now waits out the pause on the virtual clock

    // Each call returns while the pause runs (the clock does not move). A call that waits behind
    // the pause counts as a failure; the clock is then moved on past the pauses until it comes
    // back, so that the failure is reported instead of the future's destructor waiting for ever.
    auto returns = [&](auto call) {
        auto done = std::async(std::launch::async, call);
        if (done.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return true;
        for (int pass = 0; pass < 1000; ++pass) {
            bench.Advance(longest);
            if (done.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
        }
        return false;
    };
    uint32_t quick = 0;
    EXPECT_TRUE(returns([&] { quick = New("quick", handles[1], 0x31); }));
    EXPECT_TRUE(returns([&] { EXPECT_EQ(Sequencer_StopSequence(quick), SEQ_OK); }));
    EXPECT_TRUE(returns([&] { EXPECT_EQ(Sequencer::Instance()->SequenceCount(), 2); }));
    // Stopping the paused sequence's device ends its write at the pause: nothing more is sent.
    EXPECT_TRUE(returns([&] { EXPECT_EQ(Sequencer_StopDevice(handles[0]), SEQ_OK); }));
    Advance(longest);
    Advance(longest);
    EXPECT_EQ(FirstBytes(*paused), (std::vector<uint8_t>{0x21}));
    EXPECT_EQ(Sequencer_StopSequence(slow), SEQ_ERR_NOT_RUNNING);
}

// The step thread ends cleanly when the process exits, whether it waits between steps (real time)
// or for a sequence to start (virtual time, nothing running).
TEST(SequencerExitTest, ProcessExitEndsTheStepThread) {
    for (const bool virtualTime : {false, true}) {
        EXPECT_EXIT(
            {
                Bench::Instance().UseVirtualTime(virtualTime);
                auto device = std::make_shared<VirtualHid>(MakeIdentity(0x1038, 0x1501, 1, 1,
                                                                        0xFFC0, 4, 4, 4));
                Bench::Instance().Plug(device);
                DeviceLib_Initialize();
                DeviceInfo* list = nullptr;
                DeviceLib_GetDevices(&list);
                const Bytes templ = OneChunk(DLTID_HIDIO, {1, 2, 3, 4});
                Sequencer_NewSequence("endless", list->handle, DLLIB_HID, virtualTime ? 1 : 255,
                                      templ.data(), uint32_t(templ.size()), nullptr, 0, nullptr, 0);
                DeviceLib_FreeDevices(list);
                Sequencer_Initialize(nullptr);
                Eventually([&] { return !device->OutputReports().empty(); });
                std::exit(device->OutputReports().empty() ? 3 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << virtualTime;
    }
}

void ExitFromCallback(uint32_t) { std::exit(0); }

TEST(SequencerExitTest, ACompletionCallbackMayEndTheProcess) {
    EXPECT_EXIT(
        {
            const Bytes templ = OneChunk(DLTID_HIDIO, {1, 2, 3, 4});
            Sequencer_NewSequence("last", 1, DLLIB_HID, 1, templ.data(), uint32_t(templ.size()),
                                  nullptr, 0, nullptr, 0);
            Sequencer_Initialize(ExitFromCallback);
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kvetest
