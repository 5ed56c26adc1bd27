/*
 * Simulates the controller's device side. Every output or feature report goes to the shared
 * State's Handle, which does four things under one mutex: it counts the command byte, looks up an
 * injected fault, passes the report to Command or DataBlock, and queues any answers on the
 * interface that received it. State belongs to all interface objects of one controller, so mode,
 * firmware store and logs survive re-enumeration. The mode moves from Normal to Update on
 * 0x02/0x10, to Programming on 0x23, and back to Normal on 0x01. Unplugging and re-plugging call
 * into the bench only after the mutex is released.
 */
#include "EngineController.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/sim/Bench.h"

namespace kve::sim {

namespace {

constexpr uint16_t kVendorId = 0x1038;
constexpr uint16_t kUsagePage = 0xFFC0;
constexpr uint16_t kReportLength = 33;
constexpr uint16_t kFeatureLength = 515;
constexpr unsigned kInterfaceNumber = 2;
// Image bytes of a data block start at byte 3 of the feature report, so a 515-byte report has room
// for 512.
constexpr size_t kBlockDataOffset = 3;
// The store spans the whole 16-bit address range, so reducing an address modulo this size wraps
// it.
constexpr size_t kMemorySize = 0x10000;

// Command bytes (byte 1 of an output report; data blocks carry 0x25 in byte 1 of the feature
// report).
enum : uint8_t {
    kLeaveUpdateMode = 0x01,
    kEnterUpdateMode = 0x02,
    kQuery = 0x10,
    kUpdateInfo = 0x21,
    kReady = 0x22,
    kStartProgramming = 0x23,
    kBlockAddress = 0x24,
    kDataBlock = 0x25,
};
// Sub-commands of the query (byte 3), and the argument of the switch to update mode.
enum : uint8_t {
    kQuerySystemVersion = 0x00,
    kQueryRadioVersion = 0x02,
    kQueryThird = 0x03,
    kUpdateModeArgument = 0x10,
};

// Little-endian: 0x4000 is stored as 0x00 at `offset` and 0x40 at `offset + 1`.
void StoreU16(Report& report, size_t offset, uint16_t value) {
    report[offset] = static_cast<uint8_t>(value & 0xFF);
    report[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// A zeroed input report whose byte 0 (report id 0) stays 0.
Report Answer(uint8_t first) {
    Report report(kReportLength, 0);
    report[1] = first;
    return report;
}

}  // namespace

struct EngineController::State : std::enable_shared_from_this<State> {
    enum class After { Nothing, ReEnumerate, Unplug };
    // Rules are searched in the order they were injected, so the first matching rule wins.
    struct Rule {
        std::optional<uint8_t> command;  // none: any command
        unsigned occurrence;             // kEveryOccurrence: each one
        Fault fault;
    };

    // The store starts fully erased. The not-ready countdown is also set here, so a controller
    // plugged in update mode needs it too.
    explicit State(const Config& initial) : config(initial) {
        memory.fill(0xFF);
        mode = config.startInUpdateMode ? Mode::Update : Mode::Normal;
        notReadyLeft = config.readyAfterPolls;
    }

    // Programming counts as update mode here: only Normal shows appProductId.
    HidIdentity IdentityFor(Mode m) const {
        return MakeIdentity(kVendorId, m == Mode::Normal ? config.appProductId : config.updateProductId,
                            config.instance, config.usage, kUsagePage, kReportLength, kReportLength,
                            kFeatureLength, config.product, kInterfaceNumber);
    }

    // One exchange from the host on interface `from`.
    bool Handle(EngineController& from, const Report& report, bool feature) {
        After after = After::Nothing;
        bool accepted = false;
        {
            std::lock_guard<std::mutex> hold(mutex);
            // A report too short to carry byte 1 is counted and matched as command 0.
            const uint8_t command = report.size() > 1 ? report[1] : 0;
            // The count rises before the fault lookup, so occurrence 1 is the first exchange with
            // this byte, faulted or not.
            const std::optional<Fault> fault = FaultFor(command, ++counts[command]);
            // An Unplug fault skips handling altogether, so the exchange returns false.
            if (fault == Fault::Unplug) {
                after = After::Unplug;
            } else if (fault != Fault::Fail) {
                std::vector<Report> answers;
                accepted = feature ? DataBlock(report, answers) : Command(report, answers, after);
                // A Silent fault still applies every state change; only the answers are dropped.
                if (accepted && fault != Fault::Silent)
                    for (Report& answer : answers) from.QueueInput(std::move(answer));
            }
            // Every exchange is logged, including refused and faulted ones.
            exchanges.push_back({Bench::Instance().Now(), feature, accepted, report});
        }
        // Runs after the lock is released, because ReEnumerate and UnplugCurrent take the mutex
        // again and call the bench.
        if (after == After::ReEnumerate) ReEnumerate();
        if (after == After::Unplug) UnplugCurrent();
        return accepted;
    }

    // kEveryOccurrence is 0, and real occurrences start at 1, so 0 can only match as "every".
    std::optional<Fault> FaultFor(uint8_t command, unsigned occurrence) const {
        for (const Rule& rule : faults)
            if ((!rule.command || *rule.command == command) &&
                (rule.occurrence == kEveryOccurrence || rule.occurrence == occurrence))
                return rule.fault;
        return std::nullopt;
    }

    bool Command(const Report& report, std::vector<Report>& answers, After& after) {
        // Refused because bytes 3 and 4 are read below.
        if (report.size() < 5) return false;
        const uint8_t command = report[1];
        // Queries are answered in every mode.
        if (command == kQuery) {
            Query(report[3], answers);
            return true;
        }
        if (mode == Mode::Normal) {
            // In normal mode only 0x02 with argument 0x10 has an effect. Every other command is
            // accepted, changes nothing and gets no answer.
            if (command == kEnterUpdateMode && report[3] == kUpdateModeArgument) {
                mode = Mode::Update;
                notReadyLeft = config.readyAfterPolls;
                if (config.reEnumerateForUpdate) after = After::ReEnumerate;
            }
            return true;  // the normal firmware ignores the update commands
        }
        switch (command) {
            // The answer's byte 2 turns 1 once the countdown is used up. With readyAfterPolls 2,
            // the first two answers carry 0 there and the third carries 1.
            case kReady: {
                Report answer = Answer(0x10);
                if (notReadyLeft > 0)
                    --notReadyLeft;
                else
                    answer[2] = 0x01;
                answers.push_back(std::move(answer));
                return true;
            }
            case kUpdateInfo: {
                Report answer = Answer(kUpdateInfo);
                StoreU16(answer, 5, config.blockSize);
                StoreU16(answer, 7, config.imageSize);
                StoreU16(answer, 9, config.startAddress);
                StoreU16(answer, 11, config.preparationDelayMs);
                StoreU16(answer, 13, config.blockDelayMs);
                answers.push_back(std::move(answer));
                return true;
            }
            // Starting a run erases the store, forgets earlier blocks and the received count, and
            // starts the preparation delay.
            case kStartProgramming:
                mode = Mode::Programming;
                memory.fill(0xFF);
                blocks.clear();
                received = 0;
                busyUntil = Bench::Instance().Now() + config.preparationDelayMs;
                if (!config.legacy) answers.push_back(Answer(kStartProgramming));
                return true;
            case kBlockAddress:
                // Outside a programming run a block address is accepted and ignored.
                if (mode != Mode::Programming) return true;
                if (Busy()) return false;
                // Little-endian from bytes 3 and 4: 0x00, 0x80 gives 0x8000.
                address = static_cast<uint16_t>(report[3] | (report[4] << 8));
                return true;
            case kLeaveUpdateMode:
                // The new versions are installed only if a run took in at least imageSize bytes.
                // Leaving update mode without programming keeps the old firmware, yet still
                // re-enumerates.
                if (mode == Mode::Programming && received >= config.imageSize) {
                    config.systemVersion = config.newSystemVersion;
                    config.radioText = config.newRadioText;
                }
                mode = Mode::Normal;
                after = After::ReEnumerate;
                return true;
            default: return true;
        }
    }

    void Query(uint8_t which, std::vector<Report>& answers) const {
        Report answer(kReportLength, 0);
        switch (which) {
            case kQuerySystemVersion:
                // The system version answer carries the low byte in byte 1 and the version in byte
                // 2.
                answer[1] = config.systemVersionLow;
                answer[2] = config.systemVersion;
                break;
            case kQueryRadioVersion: {
                // At most 31 bytes (33 - 2) are copied from byte 1, so the last byte of the answer
                // stays 0.
                const size_t n = std::min(config.radioText.size(), answer.size() - 2);
                std::copy_n(config.radioText.begin(), n, answer.begin() + 1);
                break;
            }
            case kQueryThird: {
                // Up to 32 bytes, filling the answer to its end.
                const size_t n = std::min(config.thirdQueryReply.size(), answer.size() - 1);
                std::copy_n(config.thirdQueryReply.begin(), n, answer.begin() + 1);
                break;
            }
            // The exchange is still accepted; only the answer is missing.
            default: return;  // unknown queries go unanswered
        }
        answers.push_back(std::move(answer));
    }

    bool DataBlock(const Report& report, std::vector<Report>& answers) {
        if (mode != Mode::Programming || report.size() <= kBlockDataOffset || report[1] != kDataBlock)
            return false;
        if (Busy()) return false;
        const size_t room = report.size() - kBlockDataOffset;
        // Kept bytes are the smallest of blockSize, room and what the image still lacks. With
        // blockSize 128, room 512, imageSize 0x4000 and received 0x3F90, 112 bytes are kept. Once
        // received has reached imageSize, only blockSize and room limit the block.
        size_t keep = std::min<size_t>(config.blockSize, room);
        if (received < config.imageSize) keep = std::min<size_t>(keep, config.imageSize - received);
        // The block goes to the last address set by 0x24, and that address is not advanced
        // afterwards.
        Block block{address, {}};
        for (size_t i = 0; i < keep; ++i) {
            const uint8_t byte = report[kBlockDataOffset + i];
            memory[(address + i) % kMemorySize] = byte;
            block.data.push_back(byte);
        }
        blocks.push_back(std::move(block));
        received += static_cast<uint32_t>(keep);
        // In the older protocol the busy window restarts after each block.
        busyUntil = Bench::Instance().Now() + config.blockDelayMs;
        if (!config.legacy) answers.push_back(Answer(kDataBlock));
        return true;
    }

    // The older protocol's device takes no block before its announced delays have passed.
    bool Busy() const {
        // The signed difference keeps this right across a wrap of the 32-bit bench clock. With Now
        // 0xFFFFFFF0 and busyUntil 0x10 the difference is -32, so the device is still busy.
        return config.legacy && static_cast<int32_t>(Bench::Instance().Now() - busyUntil) < 0;
    }

    // The new interface takes its identity from the current mode and config, so product id changes
    // made by Reconfigure show from here on. The old interface leaves the bench before the new one
    // is plugged.
    void ReEnumerate() {
        std::shared_ptr<EngineController> old;
        std::shared_ptr<EngineController> next;
        {
            std::lock_guard<std::mutex> hold(mutex);
            old = current.lock();
            next = std::make_shared<EngineController>(shared_from_this(), IdentityFor(mode));
            // The same device on the same bus: the new interface keeps the bus timing.
            if (old) next->SetLatency(old->GetLatency());
            current = next;
        }
        Bench& bench = Bench::Instance();
        if (old) bench.Unplug(old->Identity().path);
        bench.Plug(next);
        // The host hears of the re-enumeration before the exchange that caused it completes.
        (void)bench.WaitForDelivery();
    }

    // `current` is kept, so Present still returns this interface for as long as something holds
    // it.
    void UnplugCurrent() {
        std::shared_ptr<EngineController> now;
        {
            std::lock_guard<std::mutex> hold(mutex);
            now = current.lock();
        }
        if (now) Bench::Instance().Unplug(now->Identity().path);
    }

    mutable std::mutex mutex;
    Config config;
    Mode mode = Mode::Normal;
    // Weak because each interface owns State; a strong pointer back would keep both alive forever.
    std::weak_ptr<EngineController> current;
    unsigned notReadyLeft = 0;
    uint16_t address = 0;
    uint32_t received = 0;   // image bytes kept in this programming run
    uint32_t busyUntil = 0;  // bench time before which the older protocol's device is busy
    std::array<uint8_t, kMemorySize> memory{};
    std::vector<Block> blocks;
    std::vector<Exchange> exchanges;
    // Counts over the controller's whole life; a programming run does not reset them.
    std::map<uint8_t, unsigned> counts;
    std::vector<Rule> faults;
};

// The first interface is not plugged here.
std::shared_ptr<EngineController> EngineController::Create(const Config& config) {
    auto state = std::make_shared<State>(config);
    auto controller = std::make_shared<EngineController>(state, state->IdentityFor(state->mode));
    state->current = controller;
    return controller;
}

EngineController::EngineController(std::shared_ptr<State> shared, HidIdentity identity_)
    : VirtualHid(std::move(identity_)), state(std::move(shared)) {}

EngineController::~EngineController() = default;

void EngineController::Reconfigure(const std::function<void(Config&)>& change) {
    std::lock_guard<std::mutex> hold(state->mutex);
    change(state->config);
}

void EngineController::InjectFault(uint8_t command, unsigned occurrence, Fault fault) {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->faults.push_back({command, occurrence, fault});
}

void EngineController::InjectFaultOnEveryExchange(Fault fault) {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->faults.push_back({std::nullopt, kEveryOccurrence, fault});
}

void EngineController::UnplugNow() { state->UnplugCurrent(); }

// Normal is set before re-enumerating, so the new interface shows appProductId. The store, blocks
// and versions are kept.
void EngineController::PowerCycle() {
    {
        std::lock_guard<std::mutex> hold(state->mutex);
        state->mode = Mode::Normal;
    }
    state->ReEnumerate();
}

EngineController::Mode EngineController::CurrentMode() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->mode;
}

std::shared_ptr<EngineController> EngineController::Present() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->current.lock();
}

uint8_t EngineController::SystemVersion() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->config.systemVersion;
}

std::string EngineController::RadioText() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->config.radioText;
}

std::vector<EngineController::Exchange> EngineController::Exchanges() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->exchanges;
}

unsigned EngineController::Count(uint8_t command) const {
    std::lock_guard<std::mutex> hold(state->mutex);
    auto it = state->counts.find(command);
    return it == state->counts.end() ? 0 : it->second;
}

std::vector<EngineController::Block> EngineController::Blocks() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return state->blocks;
}

std::vector<uint8_t> EngineController::Memory(uint16_t address, size_t length) const {
    std::lock_guard<std::mutex> hold(state->mutex);
    std::vector<uint8_t> bytes(length);
    // Reads wrap past 0xFFFF back to 0.
    for (size_t i = 0; i < length; ++i) bytes[i] = state->memory[(address + i) % kMemorySize];
    return bytes;
}

bool EngineController::OnOutputReport(const Report& report) {
    // Recorded before handling, so faulted and refused reports are recorded as well.
    RecordOutput(report);
    return state->Handle(*this, report, false);
}

bool EngineController::OnSetFeature(const Report& report) {
    RecordFeature(report);
    return state->Handle(*this, report, true);
}

// The protocol reads no feature report.
bool EngineController::OnGetFeature(Report&) { return false; }

}  // namespace kve::sim
