/*
 * Implements the updater test support: it plugs a configured engine controller into the shared
 * bench, records what the updater asks of the clock and the library, and provides a scratch
 * working directory with the controller image file. It also keeps a history of the dialog model's
 * states. UpdaterBenchTest ties these together. SetUp switches the bench to virtual time, and
 * Start builds the updater over the fixture's model, clock and library. TearDown settles the bench
 * while the updater still exists, then destroys the updater before the base tear-down.
 */
#include "UpdaterBench.h"

#include <algorithm>
#include <fstream>

namespace kvetest {

using namespace kve::updater;

std::shared_ptr<EngineController> PlugController(
    uint16_t versionWord, std::string radioText,
    const std::function<void(EngineController::Config&)>& adjust) {
    EngineController::Config config = kve::sim::DefaultControllerConfig();
    config.systemVersionLow = static_cast<uint8_t>(versionWord & 0xFF);
    // The word splits into its two bytes: 0x4412 gives systemVersion 0x44 and systemVersionLow
    // 0x12.
    config.systemVersion = static_cast<uint8_t>(versionWord >> 8);
    config.radioText = std::move(radioText);
    // Runs after the versions and radio text are set, so adjust can override them too.
    if (adjust) adjust(config);
    auto controller = EngineController::Create(config);
    Bench::Instance().Plug(controller);
    return controller;
}

void RecordingClock::Sleep(uint32_t ms) {
    std::lock_guard<std::mutex> hold(lock);
    // Does not wait; the pause is only recorded.
    pauses.push_back(ms);
}

std::vector<uint32_t> RecordingClock::Pauses() const {
    std::lock_guard<std::mutex> hold(lock);
    return pauses;
}

uint32_t RecordingLibrary::SetCallback(uint32_t kind, DeviceLibCallback callback) {
    // Both firmware callback kinds share one slot, so Emit calls whichever was registered last.
    // The registration still goes on to the real library.
    if (kind == DLCB_FIRMWARE || kind == DLCB_FIRMWARE2) firmwareCallback = callback;
    return ExportedDeviceLibrary::SetCallback(kind, callback);
}

uint32_t RecordingLibrary::Read(uint32_t handle, uint32_t libType, uint8_t* buffer,
                                uint32_t length) {
    {
        std::lock_guard<std::mutex> hold(lock);
        // The buffer is copied before the real read fills it, so a recorded read holds what the
        // updater passed in, not the answer.
        calls.push_back({true, handle, libType, std::vector<uint8_t>(buffer, buffer + length)});
    }
    return ExportedDeviceLibrary::Read(handle, libType, buffer, length);
}

uint32_t RecordingLibrary::Write(uint32_t handle, uint32_t libType, uint8_t* buffer,
                                 uint32_t length) {
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back({false, handle, libType, std::vector<uint8_t>(buffer, buffer + length)});
    }
    if (libType == DLLIB_KVE && engine) return engine(handle, buffer, length);
    return ExportedDeviceLibrary::Write(handle, libType, buffer, length);
}

void RecordingLibrary::Emit(DEVICELIB_FWSTATUS status, uint32_t value) {
    FirmwareEvent event{static_cast<uint32_t>(status), value};
    // The callback is loaded once into a local, so a concurrent re-registration cannot change it
    // mid-call. With none registered nothing happens, and the first argument is always null.
    if (DeviceLibCallback callback = firmwareCallback.load()) callback(nullptr, &event);
}

std::vector<RecordingLibrary::Call> RecordingLibrary::Calls() const {
    std::lock_guard<std::mutex> hold(lock);
    return calls;
}

std::vector<RecordingLibrary::Call> RecordingLibrary::CallsOfType(uint32_t libType) const {
    std::vector<Call> matching;
    // Filters a copy that Calls took under the lock, so no lock is held here.
    for (const Call& call : Calls())
        if (call.libType == libType) matching.push_back(call);
    return matching;
}

Report ControllerCommand(uint8_t command, uint8_t subCommand) {
    // 33 zero-filled bytes, with the command at byte 1 and the sub-command at byte 3. Bytes 0 and
    // 2 stay zero.
    Report report(33, 0);
    report[1] = command;
    report[3] = subCommand;
    return report;
}

ScratchDirectory::ScratchDirectory() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("kve-updater-") + test->test_suite_name() + "-" + test->name();
    // Parameterised test names contain '/', which would otherwise produce nested directories.
    std::replace(name.begin(), name.end(), '/', '-');
    path = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path);
    previous = std::filesystem::current_path();
    // The destructor restores this previous directory before removing the scratch folder.
    std::filesystem::current_path(path);
}

ScratchDirectory::~ScratchDirectory() {
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(path);
}

std::vector<uint8_t> WriteControllerImage() {
    std::vector<uint8_t> image(kve::sim::DefaultControllerConfig().imageSize);
    // A fixed pattern, byte i = (i * 7 + 3) mod 256, so byte 0 is 3 and byte 1 is 10.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    // Written into the current directory, which is the scratch folder when a ScratchDirectory is
    // alive.
    std::ofstream(FIRMWARE_FILE_NAME, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return image;
}

ModelHistory::ModelHistory(DialogModel& model_) : model(model_) {
    // The model can notify from other threads, hence the lock around the push.
    model.SetObserver([this](const DialogState& state) {
        std::lock_guard<std::mutex> hold(lock);
        states.push_back(state);
    });
}

// Detaches so the model never calls into a destroyed history.
ModelHistory::~ModelHistory() { model.SetObserver(nullptr); }

std::vector<DialogState> ModelHistory::States() const {
    std::lock_guard<std::mutex> hold(lock);
    return states;
}

namespace {
template <typename T, typename Get>
std::vector<T> Changes(const std::vector<DialogState>& states, Get get) {
    std::vector<T> values;
    for (const DialogState& state : states)
        if (values.empty() || values.back() != get(state)) values.push_back(get(state));
    return values;
}
}  // namespace

std::vector<std::string> ModelHistory::Statuses() const {
    return Changes<std::string>(States(), [](const DialogState& s) { return s.status; });
}

std::vector<std::string> ModelHistory::Activities() const {
    return Changes<std::string>(States(), [](const DialogState& s) { return s.activity; });
}

std::vector<int> ModelHistory::Progress() const {
    return Changes<int>(States(), [](const DialogState& s) { return s.progress; });
}

ShownState ShownOf(const DialogState& state) {
    return {state.status, state.activity, state.buttonText, state.buttonEnabled, state.progress};
}

std::ostream& operator<<(std::ostream& out, const ShownState& shown) {
    return out << '"' << shown.status << "\" / \"" << shown.activity << "\" / \"" << shown.buttonText << "\" "
               << (shown.buttonEnabled ? "enabled" : "disabled") << " " << shown.progress;
}

void UpdaterBenchTest::SetUp() {
    BenchTest::SetUp();
    bench.UseVirtualTime(true);
}

void UpdaterBenchTest::TearDown() {
    Settle();
    updater.reset();
    BenchTest::TearDown();
}

void UpdaterBenchTest::Start(const Edition& edition) {
    updater.emplace(edition, model, clock, library);
    updater->InitDialog();
    if (edition.startsAfterShow) updater->Startup();
    // A fatal assertion here returns only from Start, so the calling test keeps running after a
    // failure unless it checks.
    ASSERT_TRUE(WaitForMessageThread());
}

ButtonOutcome UpdaterBenchTest::Press() {
    // The executor runs the task at once, so the whole update finishes on the test's thread before
    // Press returns.
    return updater->OnUpdateButton([](std::function<void()> task) { task(); });
}

}  // namespace kvetest
