// The terminal front end on the bench: what it prints, how it answers for the action button (by
// itself with --yes, or by asking), and how it ends.
#include <gtest/gtest.h>

#include <sstream>

#include "UpdaterBench.h"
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

    std::shared_ptr<ScriptedController> PlugController(uint16_t versionWord, std::string radio) {
        auto controller = std::make_shared<ScriptedController>(kve::sim::ControllerIdentity(),
                                                               versionWord, std::move(radio));
        bench.Plug(controller);
        return controller;
    }

    int Run(TextOptions options, const std::string& typed = "",
            TextFrontEnd::StateHook hook = nullptr) {
        std::istringstream in(typed);
        TextFrontEnd frontEnd(Edition::TavrinSystemUpdate(), options, library, clock, in, printed);
        frontEnd.SetStateHook(std::move(hook));
        return frontEnd.Run();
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
    controller->refuseCommands = GetParam().refuse;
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
    library.SetEngineWrite([&](uint32_t, uint8_t*, uint32_t) {
        library.Emit(DEVICELIB_FWSTATUS_STARTED, 0);
        for (uint32_t percent : {50u, 100u}) library.Emit(DEVICELIB_FWSTATUS_PROGRESS, percent);
        library.Emit(DEVICELIB_FWSTATUS_SUCCEEDED, 0);
        return 0u;
    });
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
    EXPECT_EQ(Run(options, "", powerCycle), kExitDone);
    EXPECT_TRUE(cycled);

    const std::string out = Printed();
    const char* const expected[] = {
        "Controller System Version: 44.0.0",
        "button:   [ Start Update ]\n",
        "status:   Update installing.",
        "activity: Updating controller system...",
        "\rprogress: [####################....................]  50 %",
        "\rprogress: [########################################] 100 %",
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
