/*
 * Supports engine tests with a per-test temporary directory for image files and a firmware
 * callback that records (status, value) pairs under a lock. It also provides helpers that build
 * expected event sequences and controller command streams. SetUp resets the bench and the recorded
 * events, then creates a directory named from the steady clock and a process-wide counter.
 * TearDown removes that directory, ignoring errors, and then resets the bench. Events are recorded
 * only after StartLibrary has registered the callback.
 */
#include "support/EngineFixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>  // mkfifo
#endif

namespace kvetest {

namespace {

std::mutex g_eventsLock;
FirmwareEvents g_events;

void RecordFirmwareEvent(DeviceInfo*, void* event) {
    FirmwareEvent copy;
    // The event is copied out of the library's pointer before the lock is taken.
    std::memcpy(&copy, event, sizeof copy);
    std::lock_guard<std::mutex> hold(g_eventsLock);
    g_events.emplace_back(copy.status, copy.value);
}

void StoreU32(std::vector<uint8_t>& buffer, size_t offset, uint32_t value) {
    std::memcpy(buffer.data() + offset, &value, sizeof value);
}

}  // namespace

void EngineTest::SetUp() {
    BenchTest::SetUp();
    {
        std::lock_guard<std::mutex> hold(g_eventsLock);
        g_events.clear();
    }
    // The counter keeps directory names distinct when two SetUp calls read the same clock tick.
    static std::atomic<unsigned> counter{0};
    directory = std::filesystem::temp_directory_path() /
                ("kve-engine-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                 "-" + std::to_string(counter++));
    std::filesystem::create_directories(directory);
}

void EngineTest::TearDown() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    BenchTest::TearDown();
}

std::shared_ptr<EngineController> EngineTest::PlugController(
    const EngineController::Config& config) {
    auto controller = EngineController::Create(config);
    bench.Plug(controller);
    // Waits only when a message loop is attached; with none attached there is no delivery to wait
    // for.
    if (bench.AttachedLoops() > 0) Settle();
    return controller;
}

void EngineTest::StartLibrary() {
    DeviceLib_Initialize();
    EXPECT_TRUE(WaitForMessageThread());
    DeviceLib_SetCallback(DLCB_FIRMWARE, RecordFirmwareEvent);
}


std::string EngineTest::WriteImage(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = directory / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::string EngineTest::MissingImage() const { return (directory / "absent.bin").string(); }

uint32_t EngineTest::FinishesAtOnce(const std::string& what, const std::function<uint32_t()>& operation) {
    // The detached thread shares ownership of the task, so the task outlives this call if the wait
    // times out.
    auto task = std::make_shared<std::packaged_task<uint32_t()>>(operation);
    std::future<uint32_t> result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "%s: still waiting after 30 s\n", what.c_str());
        std::fflush(nullptr);
        // _Exit ends the process without destructors, because the stuck thread cannot be stopped
        // or joined.
        std::_Exit(1);
    }
    return result.get();
}

std::string EngineTest::FifoImage(const std::string& name) const {
#if defined(_WIN32)
    (void)name;
    return {};
#else
    const std::string path = (directory / name).string();
    // Mode 0600. A nonzero result fails the test without stopping it, and the path is returned
    // anyway.
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
#endif
}

std::vector<uint8_t> EngineTest::Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // Xorshift32 with shifts 13, 17 and 5 from a fixed seed. Equal sizes give equal bytes, and a
    // shorter pattern is a prefix of a longer one.
    uint32_t x = 0x2545F491u;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

uint32_t EngineTest::Flash(uint32_t handle, std::vector<uint8_t> stream) {
    return DeviceLib_Write(handle, DLLIB_KVE, stream.data(), static_cast<uint32_t>(stream.size()));
}

FirmwareEvents EngineTest::Events() {
    std::lock_guard<std::mutex> hold(g_eventsLock);
    return g_events;
}

FirmwareEvents EngineTest::EventsAfter(size_t count) {
    const FirmwareEvents events = Events();
    // A `count` at or past the end gives an empty list.
    if (count >= events.size()) return {};
    return FirmwareEvents(events.begin() + static_cast<std::ptrdiff_t>(count), events.end());
}

std::vector<uint8_t> EngineTest::ControllerCommand(uint8_t command, uint8_t subCommand) {
    // The stream is 44 bytes: an 8-byte header (HID chunk type, length 33), the 33-byte report and
    // 3 padding bytes. Byte 8 is report id 0, so the command lands at 9 and the sub-command at 11.
    std::vector<uint8_t> stream(44, 0);
    StoreU32(stream, 0, DLTID_HIDIO);
    StoreU32(stream, 4, 33);
    stream[9] = command;
    stream[11] = subCommand;
    return stream;
}

std::vector<uint32_t> ExpectedProgress(unsigned imageSize, unsigned blockSize) {
    std::vector<uint32_t> values;
    for (unsigned done = 0; done < imageSize;) {
        // For example, imageSize 10 with blockSize 4 gives done = 4, 8, 10 and the values 40, 80,
        // 100. An imageSize of 0 gives no values.
        done += std::min(blockSize, imageSize - done);
        values.push_back(done * 100 / imageSize);
    }
    return values;
}

FirmwareEvents SucceededEvents(const std::vector<uint32_t>& progress) {
    FirmwareEvents events{{DEVICELIB_FWSTATUS_STARTED, 0}};
    for (uint32_t value : progress) events.emplace_back(DEVICELIB_FWSTATUS_PROGRESS, value);
    events.emplace_back(DEVICELIB_FWSTATUS_SUCCEEDED, 0);
    return events;
}

std::vector<EngineController::Exchange> ExchangesOf(const EngineController& controller,
                                                    uint8_t command) {
    std::vector<EngineController::Exchange> found;
    for (const auto& exchange : controller.Exchanges())
        if (exchange.report.size() > 1 && exchange.report[1] == command) found.push_back(exchange);
    return found;
}

}  // namespace kvetest
