// The terminal front end on the bench: what it prints, how it answers for the action button (by
// itself with --yes, or by asking), and how it ends.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "UpdaterBench.h"
#include "core/UpdaterTexts.h"
#include "platform/sim/devices/EngineController.h"
#include "text/TextFrontEnd.h"

namespace kvetest {
namespace {

using namespace kve::updater;

constexpr uint16_t kOldSystem = 0x4412;
constexpr uint16_t kCurrentSystem = 0x4500;
const std::string kCurrentRadio = "Radio 20140107";

class UpdaterTextFrontEndTest : public BenchTest {
protected:
    void SetUp() override {
        BenchTest::SetUp();
        bench.UseVirtualTime(true);
    }
    void TearDown() override {
        Settle();
        BenchTest::TearDown();
    }

    int Run(TextOptions options, const std::string& typed = "",
            TextFrontEnd::StateHook hook = nullptr) {
        std::istringstream in(typed);
        TextFrontEnd frontEnd(Edition::TavrinSystemUpdate(), options, library, clock, in, printed);
        frontEnd.SetStateHook(std::move(hook));
        // The time limit must be kept by the front end's own wait, never by ending the process.
        frontEnd.SetExitHook([](int status) { ADD_FAILURE() << "the program was ended with " << status; });
        return frontEnd.Run();
    }
    // A firmware write that reports the positions, then ends with `status`.
    void ScriptWrite(std::vector<uint32_t> positions, uint32_t status) {
        library.SetEngineWrite([this, positions, status](uint32_t, uint8_t*, uint32_t) {
            library.Emit(DEVICELIB_FWSTATUS_STARTED, 0);
            for (uint32_t percent : positions) library.Emit(DEVICELIB_FWSTATUS_PROGRESS, percent);
            if (status == 0) library.Emit(DEVICELIB_FWSTATUS_SUCCEEDED, 0);
            else library.Emit(DEVICELIB_FWSTATUS_FAILED, status);
            return status;
        });
    }
    std::string Printed() const { return printed.str(); }

    RecordingClock clock;
    RecordingLibrary library;
    std::ostringstream printed;
};

// The library reports a controller once per process (a second registration of the same callback
// hears nothing), so every run of the front end gets a test of its own.
struct YesCase {
    const char* name;
    bool refuse;
    int exit;
    const char* shown;
};
void PrintTo(const YesCase& c, std::ostream* os) { *os << c.name; }

class UpdaterTextYesTest : public UpdaterTextFrontEndTest,
                           public ::testing::WithParamInterface<YesCase> {};

TEST_P(UpdaterTextYesTest, ClosesWhenTheControllerIsCurrentOrAnErrorShows) {
    auto controller = PlugController(kCurrentSystem, kCurrentRadio);
    if (GetParam().refuse) controller->InjectFaultOnEveryExchange(EngineController::Fault::Fail);
    TextOptions options;
    options.yes = true;
    options.timeoutSeconds = 30;
    EXPECT_EQ(Run(options), GetParam().exit);
    EXPECT_NE(Printed().find(GetParam().shown), std::string::npos) << Printed();
    EXPECT_NE(Printed().find("button:   [ Close ]\n"), std::string::npos) << Printed();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterTextYesTest,
    ::testing::Values(YesCase{"UpToDate", false, kExitDone, "activity: No update necessary.\n"},
                      YesCase{"Error", true, kExitError,
                              "status:   An error occurred:\n\n          Couldn't put controller "
                              "into update mode."}),
    CaseName());

TEST_F(UpdaterTextFrontEndTest, YesUpdatesAndWaitsForThePowerCycle) {
    auto controller = PlugController(kOldSystem, kCurrentRadio);
    ScriptWrite({50, 100}, 0);
    // Turned off and on once the completion shows, the controller answers with new versions.
    bool cycled = false;
    const auto powerCycle = [&](const DialogState& state) {
        if (state.phase != DialogPhase::Complete || cycled) return;
        cycled = true;
        ASSERT_TRUE(WaitForMessageThread());  // the library hears of devices changing
        bench.Unplug(controller->Identity().path);
        PlugController(kCurrentSystem, kCurrentRadio);
    };
    TextOptions options;
    options.yes = true;
    options.timeoutSeconds = 30;
    options.terminal = true;
    EXPECT_EQ(Run(options, "", powerCycle), kExitDone);
    EXPECT_TRUE(cycled);

    const std::string out = Printed();
    const char* const expected[] = {
        "Controller System Version: 44.0.0",
        "button:   [ Start Update ]\n",
        "status:   Update installing.",
        "activity: Updating controller system...",
        "\rprogress: [####################....................]  50 %",
        "\rprogress: [########################################] 100 %\n",
        "status:   Tavrin controller update complete.\n\n          Please turn off and turn on",
        "(waiting for the controller to be turned off and on)",
        "status:   Please turn on the Tavrin controller",
        "Controller System Version: 45.0.0",
        "activity: No update necessary.",
    };
    size_t at = 0;
    for (const char* text : expected) {
        const size_t found = out.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << text << "\n" << out;
        at = found;
    }
    // The reset of the progress bar after the write is not drawn over the last progress made.
    EXPECT_EQ(out.find("]   0 %"), std::string::npos) << out;
}

// Away from a terminal progress is printed as plain lines, every ten points, and the last
// progress shown is the last progress made, whether the write completes or fails.
struct PlainProgressCase {
    const char* name;
    std::vector<uint32_t> positions;
    uint32_t status;
    std::string lines;
};
void PrintTo(const PlainProgressCase& c, std::ostream* os) { *os << c.name; }

class UpdaterTextPlainProgressTest : public UpdaterTextFrontEndTest,
                                     public ::testing::WithParamInterface<PlainProgressCase> {};

TEST_P(UpdaterTextPlainProgressTest, PrintsPlainLinesEndingWithTheLastProgressMade) {
    PlugController(kOldSystem, kCurrentRadio);
    ScriptWrite(GetParam().positions, GetParam().status);
    TextOptions options;
    options.timeoutSeconds = 30;
    Run(options, "\n\n");  // Enter starts the update, Enter closes
    const std::string out = Printed();
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    std::string lines;
    for (size_t at = out.find("progress: "); at != std::string::npos; at = out.find("progress: ", at + 1))
        lines += out.substr(at, out.find('\n', at) - at + 1);
    EXPECT_EQ(lines, GetParam().lines) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterTextPlainProgressTest,
    ::testing::Values(
        PlainProgressCase{"Completed", {1, 2, 9, 10, 11, 35, 99, 100}, 0,
                          "progress: 10 %\nprogress: 35 %\nprogress: 99 %\nprogress: 100 %\n"},
        PlainProgressCase{"FailedBetweenSteps", {4, 12, 17}, 0x0BADF11E,
                          "progress: 12 %\nprogress: 17 %\n"},
        PlainProgressCase{"FailedAtOnce", {}, 0x0BADF11E, ""}),
    CaseName());

TEST(UpdaterTextWrapping, CutsBetweenWordsAtTheWidth) {
    struct Case {
        std::string line;
        size_t width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"not cut without a width", 0, {"not cut without a width"}},
        {"fits exactly", 12, {"fits exactly"}},
        {"The update failed.  Restart the update to try again.", 20,
         {"The update failed.", "Restart the update", "to try again."}},
        {"Error Code : badf11e", 8, {"Error", "Code :", "badf11e"}},
        {"TavrinSTM8_v045_1554E4h.bin is missing", 10, {"TavrinSTM8", "_v045_1554", "E4h.bin is", "missing"}},
        {"", 10, {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(WrapLine(c.line, c.width), c.lines) << c.line;
}

TEST_F(UpdaterTextFrontEndTest, StatusTextsAreWrappedToTheTerminalWidth) {
    PlugController(kOldSystem, kCurrentRadio);
    ScriptWrite({}, 0x0BADF11E);
    TextOptions options;
    options.yes = true;
    options.timeoutSeconds = 30;
    options.columns = 40;
    EXPECT_EQ(Run(options), kExitError);
    std::istringstream lines(Printed());
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Korvane", 0) == 0) continue;  // the title line is not a status text
        EXPECT_LT(line.size(), 40u) << line;
    }
    // 29 columns of text beside the label: one column is left, or the terminal would wrap too.
    EXPECT_NE(Printed().find("status:   An error occurred:\n\n          The update failed.  Restart\n"
                             "          the update to try again.\n          Error Code : badf11e\n"),
              std::string::npos)
        << Printed();
}

// An image name that is there but is not a regular file (here a directory; a FIFO in the program
// tests) is refused before anything is written.
TEST_F(UpdaterTextFrontEndTest, AnImageThatIsNotARegularFileIsRefusedBeforeTheWrite) {
    ScratchDirectory scratch;
    std::filesystem::create_directory(FIRMWARE_FILE_NAME);
    PlugController(kOldSystem, kCurrentRadio);
    TextOptions options;
    options.yes = true;
    options.timeoutSeconds = 30;
    EXPECT_EQ(Run(options), kExitError);
    EXPECT_TRUE(library.CallsOfType(DLLIB_KVE).empty());
    EXPECT_NE(Printed().find("TavrinSTM8_v045_1554E4h.bin is not a regular file."), std::string::npos)
        << Printed();
}

// Raises an interrupt the first time the progress is printed: during the firmware write, on the
// thread that runs it.
class InterruptOnProgress : public std::stringbuf {
protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (!raised && std::string(data, static_cast<size_t>(count)).find("progress:") != std::string::npos) {
            raised = true;
            std::raise(SIGINT);
        }
        return std::stringbuf::xsputn(data, count);
    }

private:
    bool raised = false;
};

// An interrupt during the firmware write does not stop it: the controller gets the whole image,
// then the program ends with the status of the interrupt.
TEST_F(UpdaterTextFrontEndTest, AnInterruptDuringTheWriteIsHeldUntilTheWriteHasEnded) {
    ScratchDirectory scratch;
    const std::vector<uint8_t> image = WriteControllerImage();
    const auto config = kve::sim::DefaultControllerConfig();
    auto controller = kve::sim::EngineController::Create(config);
    bench.Plug(controller);

    InterruptOnProgress buffer;
    std::ostream out(&buffer);
    std::istringstream in;
    TextOptions options;
    options.yes = true;
    options.timeoutSeconds = 60;
    TextFrontEnd frontEnd(Edition::TavrinSystemUpdate(), options, library, clock, in, out);
    EXPECT_EQ(frontEnd.Run(), kExitSignalBase + SIGINT);

    EXPECT_EQ(controller->Memory(config.startAddress, config.imageSize), image);
    const std::string text = buffer.str();
    EXPECT_NE(text.find("(interrupting is held off until the firmware write has ended)"), std::string::npos);
    EXPECT_NE(text.find("progress: 100 %"), std::string::npos) << text;
    EXPECT_NE(text.find("ended by the interrupt received during the firmware write (the update completed)"),
              std::string::npos)
        << text;
}

struct PromptCase {
    const char* name;
    const char* typed;
    int exit;
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class UpdaterTextPromptTest : public UpdaterTextFrontEndTest,
                              public ::testing::WithParamInterface<PromptCase> {};

TEST_P(UpdaterTextPromptTest, WithoutYesTheActionButtonIsAPrompt) {
    // Only the radio differs: the update writes nothing and completes.
    PlugController(kCurrentSystem, "Radio 20131201");
    EXPECT_EQ(Run(TextOptions{}, GetParam().typed), GetParam().exit);
    EXPECT_NE(Printed().find("Press Enter to start the update, or q and Enter to quit: "),
              std::string::npos);
    EXPECT_TRUE(library.CallsOfType(DLLIB_KVE).empty());
    const bool closed = GetParam().exit == kExitDone;
    EXPECT_EQ(Printed().find("Tavrin controller update complete.") != std::string::npos, closed);
    EXPECT_EQ(Printed().find("Press Enter to close: ") != std::string::npos, closed);
}

// Enter starts the update and Enter closes; "q" quits at the first question; so does the end of
// the input.
INSTANTIATE_TEST_SUITE_P(Cases, UpdaterTextPromptTest,
                         ::testing::Values(PromptCase{"EnterEnter", "\n\n", kExitDone},
                                           PromptCase{"Quit", "q\n", kExitQuit},
                                           PromptCase{"EndOfInput", "", kExitQuit}),
                         CaseName());

TEST_F(UpdaterTextFrontEndTest, GivesUpAfterTheTimeout) {
    TextOptions options;
    options.yes = true;
    options.timeoutSeconds = 1;
    EXPECT_EQ(Run(options), kExitTimedOut);
    EXPECT_NE(Printed().find("timed out after 1 s\n"), std::string::npos);
}

TEST(UpdaterTextArguments, ParsesTheCommandLine) {
    struct Case {
        std::vector<const char*> args;
        bool valid;
        bool yes;
        unsigned timeout;
        bool earlier;
    };
    const Case cases[] = {
        {{}, true, false, 0, false},
        {{"--yes", "--timeout", "90"}, true, true, 90, false},
        {{"-y", "--padflash"}, true, true, 0, true},
        {{"--timeout", "x"}, false, false, 0, false},
        {{"--timeout", "-1"}, false, false, 0, false},
        {{"--timeout", "0"}, false, false, 0, false},
        {{"--timeout", "86401"}, false, false, 0, false},
        {{"--timeout", "4294967306"}, false, false, 0, false},
        {{"--timeout"}, false, false, 0, false},
        {{"--frobnicate"}, false, false, 0, false},
        {{"--help"}, false, false, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("TavrinSystemUpdate-text")};
        for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
        std::string message;
        const auto options =
            TextFrontEnd::ParseArguments(static_cast<int>(argv.size()), argv.data(), message);
        ASSERT_EQ(options.has_value(), c.valid) << (c.args.empty() ? "" : c.args[0]);
        if (!options) {
            EXPECT_NE(message.find("usage:"), std::string::npos);
            continue;
        }
        EXPECT_EQ(options->yes, c.yes);
        EXPECT_EQ(options->timeoutSeconds, c.timeout);
        EXPECT_EQ(options->earlierBuild, c.earlier);
    }
}

}  // namespace
}  // namespace kvetest
