// The controller update sequence on the bench: recognising the controller, update mode, version
// reading and the decision, the firmware write and its outcome, connection events during an
// update, and how the earlier build differs.
#include <gtest/gtest.h>

#include <cstring>

#include "UpdaterBench.h"
#include "core/UpdaterTexts.h"

namespace kvetest {
namespace {

using namespace kve::updater;
namespace t = kve::updater::texts;
using Fault = EngineController::Fault;

// The system version shown and compared is the high byte of this word: 0x4412 shows as 44.0.0, and
// the low byte never appears in the text, as the 0x4501 case below also shows.
constexpr uint16_t kOldSystem = 0x4412;      // system version 0x44 (the high byte)
// With the current radio text this word gives "No update necessary."; any lower high byte, or
// another radio number, offers the update.
constexpr uint16_t kCurrentSystem = 0x4500;  // system version 0x45
// Parsed to 20140107, which is 0x133504B, and shown as "0.100.133504B": the number after the space
// is printed in upper-case hex behind "0.100.".
const std::string kCurrentRadio = "BT 20140107";

// The status text the dialog shows once both versions are read; both version strings are passed
// already formatted.
std::string Versions(const char* system, const char* radio) {
    return std::string("Tavrin controller connected.\n\nController System Version: ") + system +
           "\nBluetooth Radio System Version: " + radio;
}

// Every failure status in these tests carries this prefix before its message.
std::string Error(const std::string& message) { return "An error occurred:\n\n" + message; }

// The firmware chunk as the engine handler must receive it, built from its layout.
std::vector<uint8_t> ExpectedFirmwareChunk() {
    // 272 bytes, all zero to start: four 32-bit words fill bytes 0 to 15 and the file name starts
    // at byte 16, so the unused rest of the name field stays zero.
    std::vector<uint8_t> bytes(272, 0);
    // Copied in the host's byte order, so the expected bytes match what the updater builds on the
    // same machine.
    const uint32_t words[] = {12, 264, 0x1414, 0x1414};
    std::memcpy(bytes.data(), words, sizeof words);
    const char name[] = "TavrinSTM8_v045_1554E4h.bin";
    // sizeof name - 1 leaves out the terminating NUL; the zero byte after the name comes from the
    // initial fill.
    std::memcpy(bytes.data() + 16, name, sizeof name - 1);
    return bytes;
}

// A stand-in for the engine's firmware write that reports like the library's firmware frame.
RecordingLibrary::EngineWrite EngineThatReports(RecordingLibrary& library,
                                                std::vector<uint32_t> percents, uint32_t failure,
                                                uint32_t result) {
    // The lambda holds the library by reference, so it must not outlive the test. The address,
    // buffer and size arguments are ignored; the events are emitted from inside the write call,
    // before it returns result, just as a real synchronous write would.
    return [&library, percents, failure, result](uint32_t, uint8_t*, uint32_t) {
        library.Emit(DEVICELIB_FWSTATUS_STARTED, 0);
        for (uint32_t percent : percents) library.Emit(DEVICELIB_FWSTATUS_PROGRESS, percent);
        if (failure != 0)
            library.Emit(DEVICELIB_FWSTATUS_FAILED, failure);
        else
            library.Emit(DEVICELIB_FWSTATUS_SUCCEEDED, 0);
        return result;
    };
}

using UpdaterSequenceTest = UpdaterBenchTest;

// A controller already plugged when the updater starts is handled inside Start itself, with no
// Settle and no button press.
TEST_F(UpdaterSequenceTest, ControllerPresentAtStartIsSwitchedAndQueriedWithoutUserAction) {
    auto controller = PlugController(kOldSystem, kCurrentRadio);
    Start();

    // Update mode, the 3000 ms pause, then the three queries, all inside the start-up.
    EXPECT_EQ(clock.Pauses(), std::vector<uint32_t>{3000});
    // Command 0x02 with sub-command 0x10 switches to update mode; then command 0x10 is sent three
    // times, with sub-commands 0x00, 0x02 and 0x03.
    EXPECT_EQ(controller->OutputReports(),
              (std::vector<Report>{ControllerCommand(0x02, 0x10), ControllerCommand(0x10, 0x00),
                                   ControllerCommand(0x10, 0x02), ControllerCommand(0x10, 0x03)}));

    // The chunk buffers as handed to the library: one 44-byte HID chunk each.
    const auto calls = library.Calls();
    // One HID call for the update-mode write and one for each of the three version reads.
    ASSERT_EQ(calls.size(), 4u);
    std::vector<uint8_t> updateMode(44, 0);
    updateMode[4] = 33;
    updateMode[9] = 0x02;
    updateMode[11] = 0x10;
    // The update-mode chunk is checked byte for byte: 44 bytes with only offsets 4, 9 and 11 set.
    EXPECT_FALSE(calls[0].read);
    EXPECT_EQ(calls[0].libType, DLLIB_HID);
    EXPECT_EQ(calls[0].bytes, updateMode);
    // Each read carries command 0x10 at offset 9, and the 32 bytes from offset 12 to the end are
    // still zero when recorded.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(calls[i].read);
        EXPECT_EQ(calls[i].libType, DLLIB_HID);
        EXPECT_EQ(calls[i].bytes.size(), 44u);
        EXPECT_EQ(calls[i].bytes[9], 0x10);
        EXPECT_EQ(std::count(calls[i].bytes.begin() + 12, calls[i].bytes.end(), 0), 32);
    }
    // The later queries reuse the buffer: the read flag that the first read set stays.
    EXPECT_EQ(calls[2].bytes[3], 0x80);

    const DialogState state = State();
    EXPECT_EQ(state.status, Versions("44.0.0", "0.100.133504B"));
    EXPECT_EQ(state.activity, "");
    EXPECT_EQ(state.buttonText, "Start Update");
    EXPECT_TRUE(state.buttonEnabled);
    EXPECT_EQ(state.buttonRole, kRoleStartUpdate);
    // 0x4412 is below the current system, so the updater also reports that an update is needed.
    EXPECT_TRUE(updater->NeedControllerUpdate());
}

struct VersionCase {
    const char* name;
    uint16_t versionWord;
    const char* radio;
    const char* shownSystem;
    const char* shownRadio;
    bool offered;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class UpdaterVersionTest : public UpdaterBenchTest,
                           public ::testing::WithParamInterface<VersionCase> {};

// Each case plugs one controller and checks the shown versions and whether the action button
// offers the update or closes the dialog.
TEST_P(UpdaterVersionTest, VersionsDecideWhetherAnUpdateIsOffered) {
    const VersionCase& c = GetParam();
    PlugController(c.versionWord, c.radio);
    Start();
    const DialogState state = State();
    EXPECT_EQ(state.status, Versions(c.shownSystem, c.shownRadio));
    EXPECT_TRUE(state.buttonEnabled);
    // When an update is offered the activity line stays empty; otherwise it explains why the
    // button only closes.
    if (c.offered) {
        EXPECT_EQ(state.activity, "");
        EXPECT_EQ(state.buttonText, "Start Update");
        EXPECT_EQ(state.buttonRole, kRoleStartUpdate);
    } else {
        EXPECT_EQ(state.activity, "No update necessary.");
        EXPECT_EQ(state.buttonText, "Close");
        EXPECT_EQ(state.buttonRole, kRoleClose);
    }
}

// OtherRadio shows 0x133504A for 20140106, one below the current radio, and that difference alone
// offers the update. RadioWithSuffix parses 20140107 despite two blanks and the "-rc" tail, so
// with system 0x45 nothing is offered.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterVersionTest,
    ::testing::Values(
        VersionCase{"UpToDate", kCurrentSystem, "BT 20140107", "45.0.0", "0.100.133504B", false},
        VersionCase{"OtherRadio", kCurrentSystem, "BT 20140106", "45.0.0", "0.100.133504A", true},
        VersionCase{"OldSystem", kOldSystem, "BT 20140107", "44.0.0", "0.100.133504B", true},
        // No space in the radio text: radio version 0.
        VersionCase{"RadioWithoutSpace", kCurrentSystem, "20140107", "45.0.0", "0.100.0", true},
        // The number ends at the first non-digit; blanks after the space are skipped.
        VersionCase{"RadioWithSuffix", 0x4501, "R1  20140107-rc", "45.0.0", "0.100.133504B",
                    false}),
    CaseName());

// The number after the first space, read up to the first non-digit.
TEST(UpdaterRadioVersion, ParsesTheNumberAfterTheFirstSpace) {
    // A non-digit right after the blanks gives 0 ("A B 5"); a value too large for 32 bits
    // saturates at 0xFFFFFFFF; only the first number counts ("A 1 2" gives 1).
    const std::pair<const char*, uint32_t> cases[] = {
        {"BT 20140107", 20140107},     {"", 0},           {"20140107", 0},
        {"A \t 123x", 123},            {"A B 5", 0},      {"A 99999999999999", 0xFFFFFFFF},
        {"A 4294967295", 0xFFFFFFFF},  {"A 1 2", 1},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ControllerUpdater::ParseRadioVersion(text), expected) << text;
}

// The system is current, so no firmware chunk is written through the KVE type, yet the update
// still passes through installing and completes.
TEST_F(UpdaterSequenceTest, CurrentSystemWithOtherRadioCompletesWithoutWriting) {
    PlugController(kCurrentSystem, "BT 20131201");
    Start();
    ModelHistory history(model);
    EXPECT_EQ(Press(), ButtonOutcome::UpdateStarted);

    EXPECT_TRUE(library.CallsOfType(DLLIB_KVE).empty());
    EXPECT_EQ(history.Statuses(), (std::vector<std::string>{t::kInstalling, t::kComplete}));
    // The activity goes from empty to the system-update text and back to empty when the update
    // completes.
    EXPECT_EQ(history.Activities(), (std::vector<std::string>{"", t::kUpdatingSystem, ""}));
    const DialogState state = State();
    EXPECT_EQ(state.buttonText, "Close");
    EXPECT_TRUE(state.buttonEnabled);
    EXPECT_EQ(state.buttonRole, kRoleClose);
    EXPECT_FALSE(updater->UpdateRunning());
}

TEST_F(UpdaterSequenceTest, OldSystemWritesTheFirmwareChunkAndFollowsProgress) {
    auto controller = PlugController(kOldSystem, kCurrentRadio);
    Start();
    // Set after Start, so only the write that the button press causes uses this scripted engine.
    library.SetEngineWrite(EngineThatReports(library, {25, 50, 100}, 0, 0));
    ModelHistory history(model);
    CapturedOutput output;
    const ButtonOutcome outcome = Press();
    const std::string printed = output.Take();
    EXPECT_EQ(outcome, ButtonOutcome::UpdateStarted);

    const auto writes = library.CallsOfType(DLLIB_KVE);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_FALSE(writes[0].read);
    // The first recorded call is the update-mode write, so the firmware goes to the same handle
    // that was switched to update mode.
    EXPECT_EQ(writes[0].handle, library.Calls()[0].handle);  // the controller's handle
    EXPECT_EQ(writes[0].bytes, ExpectedFirmwareChunk());
    // Each progress event is also printed to standard output as "<percent> %".
    EXPECT_EQ(printed, "25 %\n50 %\n100 %\n");

    // Installing, then the bar moves and returns to 0 with the success.
    EXPECT_EQ(history.Statuses(), (std::vector<std::string>{t::kInstalling, t::kComplete}));
    // The bar starts at 0 with installing, follows each progress event and drops back to 0 once
    // the write succeeds.
    EXPECT_EQ(history.Progress(), (std::vector<int>{0, 25, 50, 100, 0}));
    const DialogState state = State();
    EXPECT_EQ(state.progress, 0);
    EXPECT_EQ(state.phase, DialogPhase::Complete);
    EXPECT_EQ(state.buttonText, "Close");
    EXPECT_EQ(updater->LastFirmwareStatus(), DEVICELIB_FWSTATUS_SUCCEEDED);
}

TEST_F(UpdaterSequenceTest, MissingImageFileEndsWithTheBadFileCode) {
    PlugController(kOldSystem, kCurrentRadio);
    Start();
    // The failed event carries one code and the write returns another; the status shows the
    // event's code in hex with 0x, and the write's result in lower-case hex without it.
    library.SetEngineWrite(EngineThatReports(library, {}, 0x09E9FA11, 0x0BADF11E));
    ModelHistory history(model);
    Press();

    // The failed event's message shows first, then the write's result replaces it.
    EXPECT_EQ(history.Statuses(),
              (std::vector<std::string>{
                  t::kInstalling, Error("Couldn't update the controller.  Error code: 0x09E9FA11"),
                  Error("The update failed.  Restart the update to try again.  Error Code : "
                        "badf11e")}));
    const DialogState state = State();
    EXPECT_EQ(state.progress, 0);
    EXPECT_EQ(state.buttonText, "Close");
    EXPECT_TRUE(state.buttonEnabled);
    EXPECT_EQ(state.buttonRole, kRoleClose);
    // A failure resets the status, so a new connection is served again.
    EXPECT_EQ(updater->LastFirmwareStatus(), DEVICELIB_FWSTATUS_SUCCEEDED);
}

// Emitting STARTED or PROGRESS puts the updater inside a firmware operation; while it lasts,
// plugging and unplugging a controller neither changes the dialog's revision nor sends the
// controller anything.
TEST_F(UpdaterSequenceTest, ConnectionEventsDuringAFirmwareOperationChangeNothing) {
    Start();
    const HidIdentity identity = kve::sim::ControllerIdentity();
    for (DEVICELIB_FWSTATUS status : {DEVICELIB_FWSTATUS_STARTED, DEVICELIB_FWSTATUS_PROGRESS}) {
        library.Emit(status, 0);
        const uint64_t before = State().revision;
        auto controller = PlugController(kOldSystem, kCurrentRadio);
        Settle();
        bench.Unplug(identity.path);
        Settle();
        EXPECT_EQ(State().revision, before) << status;
        EXPECT_TRUE(controller->OutputReports().empty()) << status;
    }
    // No update mode was ever requested, so the 3000 ms pause never happened.
    EXPECT_TRUE(clock.Pauses().empty());
}

TEST_F(UpdaterSequenceTest, RemovalAndReturnOfTheController) {
    Start();
    EXPECT_EQ(State().status, t::kWaiting);
    // Plugged later: the library reports it from its own thread.
    auto controller = PlugController(kCurrentSystem, kCurrentRadio);
    Settle();
    // This controller is current, so the phase says it is up to date.
    EXPECT_EQ(State().phase, DialogPhase::UpToDate);

    bench.Unplug(controller->Identity().path);
    Settle();
    const DialogState state = State();
    // After removal the dialog waits again; the button keeps its "Start Update" text but is
    // disabled until a controller returns.
    EXPECT_EQ(state.status, t::kWaiting);
    EXPECT_EQ(state.activity, "");
    EXPECT_EQ(state.buttonText, "Start Update");
    EXPECT_FALSE(state.buttonEnabled);
}

TEST_F(UpdaterSequenceTest, RefusedUpdateModeShowsTheErrorAndReadsNoVersions) {
    auto controller = PlugController(kOldSystem, kCurrentRadio);
    controller->InjectFaultOnEveryExchange(Fault::Fail);
    Start();
    EXPECT_EQ(State().status, Error("Couldn't put controller into update mode.  Make sure the "
                                    "controller is turned on"));
    EXPECT_EQ(State().buttonText, "Close");
    // The 3000 ms pause after the update-mode attempt is followed by a 2000 ms pause when it
    // fails.
    EXPECT_EQ(clock.Pauses(), (std::vector<uint32_t>{3000, 2000}));
    // Only the update-mode write reaches the library; no version query follows the refusal.
    EXPECT_EQ(library.Calls().size(), 1u);
}

TEST_F(UpdaterSequenceTest, UnansweredQueriesShowThatTheControllerDoesNotAnswer) {
    auto controller = PlugController(kOldSystem, kCurrentRadio);
    controller->InjectFault(0x10, EngineController::kEveryOccurrence, Fault::Silent);
    ModelHistory history(model);
    Start();
    // Each of the three queries is sent once, with no repeats, before the error shows.
    EXPECT_EQ(controller->Count(0x10), 3u);
    EXPECT_EQ(history.Activities(), (std::vector<std::string>{"", t::kReadingVersion, ""}));
    DialogState state = State();
    EXPECT_EQ(state.phase, DialogPhase::Error);
    EXPECT_EQ(state.status, Error("The controller does not answer.  Make sure the controller is "
                                  "turned on, then connect it again"));
    EXPECT_EQ(state.buttonText, "Close");

    // Connected again and answering: its versions are read and shown.
    bench.Unplug(controller->Identity().path);
    Settle();
    // A new controller without faults: the error phase does not block the next connection.
    auto answering = PlugController(kOldSystem, kCurrentRadio);
    Settle();
    state = State();
    EXPECT_EQ(state.status, Versions("44.0.0", "0.100.133504B"));
    EXPECT_EQ(state.buttonText, "Start Update");
    EXPECT_TRUE(state.buttonEnabled);
}

TEST_F(UpdaterSequenceTest, OnlyTheCommandInterfaceIsServedButAnyControllerInterfaceIsFound) {
    // Another interface of the controller comes first in the list.
    auto other = PlugController(kOldSystem, kCurrentRadio, [](EngineController::Config& config) {
        config.instance = 7;
        config.usage = 2;
    });
    auto controller = PlugController(kOldSystem, kCurrentRadio);
    Start();
    // Update mode is sent only to the command interface.
    EXPECT_EQ(other->Count(0x02), 0u);
    EXPECT_EQ(controller->Count(0x02), 1u);

    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    ASSERT_NE(list, nullptr);
    const uint32_t first = list->handle;
    EXPECT_EQ(list->usage, 2u);
    DeviceLib_FreeDevices(list);
    uint32_t handle = 0;
    // FindController takes the first controller interface in the library's list, here the other
    // one with usage 2.
    EXPECT_TRUE(updater->FindController(handle));
    EXPECT_EQ(handle, first);
}

TEST_F(UpdaterSequenceTest, ActionButtonOutcomes) {
    Start();
    // Versions shown, but no controller listed: the message box, the dialog unchanged.
    updater->ShowVersions(kOldSystem, kCurrentRadio);
    const uint64_t before = State().revision;
    bool ran = false;
    EXPECT_EQ(updater->OnUpdateButton([&](std::function<void()>) { ran = true; }),
              ButtonOutcome::NoController);
    EXPECT_FALSE(ran);
    EXPECT_EQ(State().revision, before);
    EXPECT_FALSE(updater->UpdateRunning());

    // With a controller: the update is handed to the runner; a second press is ignored until it
    // has run.
    PlugController(kCurrentSystem, "BT 1");
    Settle();
    std::function<void()> pending;
    // Keeps the update task instead of running it, so the updater stays in the running state until
    // pending is called.
    const auto keep = [&](std::function<void()> task) { pending = std::move(task); };
    EXPECT_EQ(updater->OnUpdateButton(keep), ButtonOutcome::UpdateStarted);
    EXPECT_TRUE(updater->UpdateRunning());
    EXPECT_EQ(updater->OnUpdateButton([&](std::function<void()>) { ran = true; }),
              ButtonOutcome::Ignored);
    EXPECT_FALSE(ran);
    // The system is current and only the radio differs, so the task completes without writing and
    // turns the button into "Close".
    pending();
    EXPECT_FALSE(updater->UpdateRunning());

    // In the role "Close" the button ends the dialog.
    EXPECT_EQ(State().buttonRole, kRoleClose);
    EXPECT_EQ(Press(), ButtonOutcome::CloseDialog);
}

// ---- the earlier build ----

TEST_F(UpdaterSequenceTest, EarlierBuildHandlesAPresentControllerTwiceAtInitialisation) {
    // In this build a present controller goes through update mode and the three queries twice
    // during initialisation: two 0x02 commands, six 0x10 queries and two 3000 ms pauses.
    auto controller = PlugController(kOldSystem, kCurrentRadio);
    Start(Edition::Padflash());  // no start-up message: everything happens in the initialisation
    EXPECT_EQ(controller->Count(0x02), 2u);
    EXPECT_EQ(controller->Count(0x10), 6u);
    EXPECT_EQ(clock.Pauses(), (std::vector<uint32_t>{3000, 3000}));
    EXPECT_EQ(State().status, Versions("44.0.0", "0.100.133504B"));
    EXPECT_TRUE(State().buttonEnabled);
}

TEST_F(UpdaterSequenceTest, EarlierBuildWithoutControllerWaits) {
    Start(Edition::Padflash());
    EXPECT_EQ(State().status, t::kWaiting);
    EXPECT_FALSE(State().buttonEnabled);
}

// Silent queries leave the query bytes in the buffer, and this build reads its versions from them
// without any error.
TEST_F(UpdaterSequenceTest, EarlierBuildShowsWhatTheBufferHoldsWhenQueriesGoUnanswered) {
    auto controller = PlugController(kOldSystem, kCurrentRadio);
    controller->InjectFault(0x10, EngineController::kEveryOccurrence, Fault::Silent);
    Start(Edition::Padflash());
    // The buffer still holds the query itself: [0, 0x10, 0, sub]: version word 0x0010, radio
    // text "\x10".
    EXPECT_EQ(State().status, Versions("0.0.0", "0.100.0"));
    EXPECT_EQ(State().buttonText, "Start Update");
    EXPECT_TRUE(State().buttonEnabled);
}

// The earlier build uses its own failure texts, both for refused update mode and for a failed
// firmware event.
TEST_F(UpdaterSequenceTest, EarlierBuildErrorTexts) {
    auto controller = PlugController(kOldSystem, kCurrentRadio);
    controller->InjectFaultOnEveryExchange(Fault::Fail);
    Start(Edition::Padflash());
    EXPECT_EQ(State().status, Error("Could set controller into bootloader.  Make sure the "
                                    "controller is turned on"));
    // A failed event emitted directly, with no write running, still replaces the status with the
    // flash error and its code.
    library.Emit(DEVICELIB_FWSTATUS_FAILED, 0xF1A5FA11);
    EXPECT_EQ(State().status, Error("Couldn't flash controller.  Error code: 0xF1A5FA11"));
}

}  // namespace
}  // namespace kvetest
