// The command binding listener: the event registered with the driver, fired ids handed to the
// engine-command callback in the driver's order on the listener thread, the driver's answers taken
// only as far as they go, one listener however often the library starts, and a clean stop.
#include <gtest/gtest.h>

#include "devicelib/engine/KVECmdLib.h"
#include "support/EngineDriverFixture.h"

namespace kvetest {
namespace {

const char* kListenerLine =
    "*DEVICELIB* - void KVECmdLib::CommandBindingListener()\n\tCommandBindingListener event was triggered\n";

std::vector<int32_t> Ids(const std::vector<FiredCommand>& fired) {
    std::vector<int32_t> ids;
    for (const FiredCommand& f : fired) ids.push_back(f.id);
    return ids;
}

class CommandBindingListenerTest : public EngineDriverTest {
protected:
    void SetUp() override {
        EngineDriverTest::SetUp();
        CapturedOutput out;
        StartLibrary();
        startOutput = out.Take();
        DeviceLib_SetCallback(DLCB_KVECOMMAND, Record);
    }
    // Waits until the driver has handed over everything fired so far.
    void DrainDriver(size_t requests) {
        EXPECT_TRUE(Eventually([&] {
            return driver->Pending() == 0 &&
                   driver->RequestsOf(VirtualEngineDriver::kGetTriggeredCommands).size() >= requests;
        }));
    }
    std::string startOutput;
};

TEST_F(CommandBindingListenerTest, StartsOnceAndRegistersItsEvent) {
    EXPECT_NE(startOutput.find("*DEVICELIB* - void KVECmdLib::InitializeKveCommandBindingListener()\n\t"
                               " Initialized KVE command binding listener\n"),
              std::string::npos)
        << startOutput;
    EXPECT_TRUE(driver->MacroClientRunning());
    EXPECT_TRUE(driver->CommandClientRunning());
    // Once by the listener's start and once more by the library's start.
    const auto events = driver->RegisteredEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0], 0u);
    EXPECT_EQ(events[1], events[0]);

    // A second start keeps the running listener and its event.
    DeviceLib_Initialize();
    EXPECT_EQ(driver->RegisteredEvents(), std::vector<uint32_t>(3, events[0]));
    ASSERT_TRUE(driver->Fire({4}));
    ASSERT_TRUE(WaitForFired(1));
    DrainDriver(1);
    EXPECT_EQ(driver->RequestsOf(VirtualEngineDriver::kGetTriggeredCommands).size(), 1u);
    EXPECT_EQ(Ids(Fired()), std::vector<int32_t>{4});
}

TEST_F(CommandBindingListenerTest, FiredIdsReachTheCallbackInOrder) {
    std::string output;
    {
        CapturedOutput out;
        ASSERT_TRUE(driver->Fire({3, 1, 2}));
        ASSERT_TRUE(WaitForFired(3));
        output = out.Take();
    }
    EXPECT_EQ(output, kListenerLine);
    const auto fired = Fired();
    EXPECT_EQ(Ids(fired), (std::vector<int32_t>{3, 1, 2}));
    for (const FiredCommand& f : fired) {
        EXPECT_TRUE(f.nullDevice);
        EXPECT_NE(f.thread, std::this_thread::get_id());
    }
    // More than fit in one answer come over two requests, still in order.
    std::vector<uint32_t> many;
    for (uint32_t id = 100; id < 112; ++id) many.push_back(id);
    ASSERT_TRUE(driver->Fire(many));
    ASSERT_TRUE(WaitForFired(15));
    DrainDriver(3);
    EXPECT_EQ(Ids(Fired()), (std::vector<int32_t>{3, 1, 2, 100, 101, 102, 103, 104, 105, 106, 107,
                                                  108, 109, 110, 111}));
    EXPECT_EQ(driver->RequestsOf(VirtualEngineDriver::kGetTriggeredCommands).size(), 3u);
}

TEST_F(CommandBindingListenerTest, AnswersAreTakenOnlyAsFarAsTheyGo) {
    // Nothing fired: nothing called.
    ASSERT_TRUE(driver->Fire({}));
    DrainDriver(1);
    // A count above ten: the ten ids of the buffer, nothing past it.
    driver->faults.reportedCount = 0xFFFFFFFF;
    ASSERT_TRUE(driver->Fire({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    DrainDriver(2);
    ASSERT_TRUE(WaitForFired(10));
    driver->faults.reportedCount = 0;
    // Fewer bytes reported than a count claims: the ids that came.
    driver->faults.bytesReturned = 12;
    ASSERT_TRUE(driver->Fire({20, 21, 22}));
    DrainDriver(3);
    driver->faults.bytesReturned = 2;
    ASSERT_TRUE(driver->Fire({30}));
    DrainDriver(4);
    driver->faults.bytesReturned = -1;
    // A failed request drops that signal's ids (the driver keeps them for the next one).
    driver->FailCode(VirtualEngineDriver::kGetTriggeredCommands);
    ASSERT_TRUE(driver->Fire({40}));
    EXPECT_TRUE(Eventually([&] {
        return driver->RequestsOf(VirtualEngineDriver::kGetTriggeredCommands).size() == 5;
    }));
    driver->FailCode(VirtualEngineDriver::kGetTriggeredCommands, false);
    ASSERT_TRUE(driver->Fire({41}));
    ASSERT_TRUE(WaitForFired(14));
    EXPECT_EQ(Ids(Fired()), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21, 40, 41}));
}

TEST_F(CommandBindingListenerTest, WithoutACallbackIdsAreConsumed) {
    DeviceLib_SetCallback(DLCB_KVECOMMAND, nullptr);
    ASSERT_TRUE(driver->Fire({1, 2}));
    DrainDriver(1);
    DeviceLib_SetCallback(DLCB_KVECOMMAND, Record);
    ASSERT_TRUE(driver->Fire({3}));
    ASSERT_TRUE(WaitForFired(1));
    DrainDriver(2);
    EXPECT_EQ(Ids(Fired()), std::vector<int32_t>{3});
}

TEST_F(CommandBindingListenerTest, HostRequestsWaitForASlowListenerRequest) {
    driver->faults.slowMs = 100;
    const unsigned opensBefore = driver->Opens();
    ASSERT_TRUE(driver->Fire({9}));
    // The listener has opened the driver for its slow request before the host writes; the host's
    // request neither shares that device object nor opens another until the listener's has ended.
    ASSERT_TRUE(Eventually([&] { return driver->Opens() > opensBefore; }));
    const Bytes stream = OneChunk(DLTID_SETACTIVECPI, U32Bytes(2));
    EXPECT_EQ(Write(mouse, stream), 0u);
    ASSERT_TRUE(WaitForFired(1));
    EXPECT_EQ(driver->Store(0x1038, kMouseProductId).activeCpi, 2u);
    EXPECT_EQ(driver->OpenDevices(), 0u);
    EXPECT_EQ(driver->MaxOpenDevices(), 1u);
    EXPECT_EQ(driver->MaxRequestsAtOnce(), 1u);
}

TEST_F(CommandBindingListenerTest, StoppingEndsTheListenerAfterTheStopRequests) {
    const uint32_t event = driver->RegisteredEvents().at(0);
    CapturedOutput out;
    KVECmdLib::Release();
    released = true;
    const auto requests = driver->Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2].code, VirtualEngineDriver::kMacroClientStop);
    EXPECT_EQ(requests.back().code, VirtualEngineDriver::kCommandClientStop);
    EXPECT_FALSE(driver->MacroClientRunning());
    EXPECT_FALSE(driver->CommandClientRunning());
    // The event is gone: a signal reaches nobody, and the listener said nothing more.
    EXPECT_FALSE(Bench::Instance().SignalEvent(event));
    EXPECT_FALSE(driver->Fire({1}));
    EXPECT_EQ(Occurrences(out.Take(), "CommandBindingListener"), 0u);
    EXPECT_TRUE(Fired().empty());
}

TEST(CommandBindingListenerStartTest, WithoutAnEventNoListenerStartsAndNoHandleIsSent) {
    Bench::Instance().Reset();
    auto driver = VirtualEngineDriver::Create();
    driver->Install();
    Bench::Instance().faults.createEvent = true;
    std::string output;
    {
        CapturedOutput out;
        DeviceLib_Initialize();
        output = out.Take();
    }
    EXPECT_NE(output.find("*DEVICELIB* - void KVECmdLib::InitializeKveCommandBindingListener()\n\t"
                          " Failed to initialize KVE command binding event\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Initialized KVE"), std::string::npos);
    EXPECT_EQ(KVECmdLib::Instance()->NotifyBindingListenerReady(), KVECMD_CALL_FAILED);
    EXPECT_TRUE(driver->RequestsOf(VirtualEngineDriver::kRegisterBindingEvent).empty());
    // A later start, with an event to be had, starts the listener.
    Bench::Instance().faults.createEvent = false;
    DeviceLib_Initialize();
    EXPECT_EQ(driver->RegisteredEvents().size(), 2u);
    Bench::Instance().Reset();
}

void ExitFromCallback(DeviceInfo*, void*) { std::exit(0); }

TEST_F(CommandBindingListenerTest, ACallbackMayEndTheProcess) {
    EXPECT_EXIT(
        {
            DeviceLib_SetCallback(DLCB_KVECOMMAND, ExitFromCallback);
            driver->Fire({1});
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kvetest
