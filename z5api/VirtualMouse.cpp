/*
 * Simulates a mouse behind the z5api calls so they can be tested. It keeps profiles, the current
 * profile, the driver control value and the open references under one mutex, logs every call with
 * its outcome, and can be set to fail chosen functions. InCall counts overlapping calls and can
 * yield to make races likelier. Statistics on most open references, most concurrent calls and
 * calls on references not open show how callers use the device. A process-wide slot holds the
 * mouse that CurrentMouse returns, and it creates a default mouse on first use.
 */
#include "VirtualMouse.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace z5api {

namespace {

// ExportName indexes this table by the Function value, so the names must follow the enum's order.
constexpr const char* kNames[kFunctions] = {
    "Open_device",       "Close_device",    "Get_current_profile_id", "Set_current_profile_id",
    "Set_driver_control", "Read_profile",   "Write_profile",          "Get_fw_version",
    "Get_profile_state", "Get_squal",       "Get_squal_avg",          "Send_bl_request",
    "Send_bl_start",     "Send_fw_block",   "Send_bl_complete",
};

uint32_t Bit(Function function) { return uint32_t{1} << static_cast<unsigned>(function); }

// Stores the value little-endian. For example, 1600 (0x0640) becomes the bytes 0x40, 0x06.
void StoreU16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Lock-free maximum. On failure, compare_exchange_weak reloads seen, and the loop ends once the
// stored value is at least value.
void Raise(std::atomic<unsigned>& most, unsigned value) {
    unsigned seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
}

}  // namespace

const char* ExportName(Function function) { return kNames[static_cast<unsigned>(function)]; }

// Builds the default record for a profile number. It uses the listed CPI values with step 1 (800)
// active, and maps each button to mouse button index + 1. The LED bytes depend on the profile:
// profile 2 gives 0x80, 0x80, 0x9F. The name is "Profile N", counted from 1, in the zero-filled
// record.
PROFILE_T FactoryProfile(uint8_t profile) {
    static const uint16_t kCpi[Z5_CPI_STEPS] = {400, 800, 1600, 3200, 6400};
    PROFILE_T record{};
    record.number = profile;
    record.cpiStepCount = Z5_CPI_STEPS;
    record.activeCpiStep = 1;
    record.pollingInterval = 1;
    for (unsigned step = 0; step < Z5_CPI_STEPS; ++step) StoreU16(record.cpi[step], kCpi[step]);
    record.liftOffDistance = 20;
    record.ledEffect = 0;
    // The cast wraps the product, so profile 4 gives 0x00.
    record.ledColor[0] = static_cast<uint8_t>(0x40 * profile);
    record.ledColor[1] = 0x80;
    record.ledColor[2] = static_cast<uint8_t>(0xFF - 0x30 * profile);
    for (unsigned button = 0; button < Z5_BUTTONS; ++button) {
        record.buttons[button][0] = 1;  // a mouse button
        record.buttons[button][1] = static_cast<uint8_t>(button + 1);
    }
    const std::string name = "Profile " + std::to_string(profile + 1);
    std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name));
    return record;
}

// Counts a call in on construction and out on destruction; yields half-way when asked.
class VirtualMouse::InCall {
public:
    explicit InCall(VirtualMouse& owner) : mouse(owner) {
        // fetch_add returns the count before this call, so +1 is the number of calls running now,
        // this one included.
        Raise(mouse.mostRunning, mouse.running.fetch_add(1) + 1);
        // The yields happen after counting in, so this call stays counted while others run, which
        // makes overlaps show up in MostCallsAtOnce.
        for (unsigned i = mouse.yields.load(); i > 0; --i) std::this_thread::yield();
    }
    ~InCall() { mouse.running.fetch_sub(1); }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

private:
    VirtualMouse& mouse;
};

VirtualMouse::VirtualMouse() {
    for (uint8_t i = 0; i < Z5_PROFILE_COUNT; ++i) profiles[i] = FactoryProfile(i);
}

void VirtualMouse::SetProductIds(std::set<uint16_t> ids) {
    std::lock_guard<std::mutex> hold(lock);
    productIds = std::move(ids);
}

void VirtualMouse::Fail(Function function, bool fail) {
    if (fail)
        failing.fetch_or(Bit(function));
    else
        failing.fetch_and(~Bit(function));
}

void VirtualMouse::SetYieldsPerCall(unsigned count) { yields = count; }

uint8_t VirtualMouse::CurrentProfile() const {
    std::lock_guard<std::mutex> hold(lock);
    return current;
}

void VirtualMouse::SetCurrentProfile(uint8_t profile) {
    std::lock_guard<std::mutex> hold(lock);
    current = profile;
}

PROFILE_T VirtualMouse::Profile(uint8_t profile) const {
    std::lock_guard<std::mutex> hold(lock);
    // The index wraps modulo the profile count here and in SetProfile. ReadProfile and
    // WriteProfile instead reject out-of-range numbers.
    return profiles[profile % Z5_PROFILE_COUNT];
}

void VirtualMouse::SetProfile(uint8_t profile, const PROFILE_T& record) {
    std::lock_guard<std::mutex> hold(lock);
    profiles[profile % Z5_PROFILE_COUNT] = record;
}

uint8_t VirtualMouse::DriverControl() const {
    std::lock_guard<std::mutex> hold(lock);
    return driverControl;
}

std::vector<Call> VirtualMouse::Calls() const {
    std::lock_guard<std::mutex> hold(lock);
    return calls;
}

void VirtualMouse::ClearCalls() {
    std::lock_guard<std::mutex> hold(lock);
    calls.clear();
    // Resetting sets mostOpen to the number of references still open rather than to zero, so the
    // statistic never falls below the current count.
    mostOpen = static_cast<unsigned>(open.size());
    stale = 0;
    mostRunning = 0;
}

unsigned VirtualMouse::OpenReferences() const {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<unsigned>(open.size());
}

unsigned VirtualMouse::MostOpenAtOnce() const {
    std::lock_guard<std::mutex> hold(lock);
    return mostOpen;
}

unsigned VirtualMouse::MostCallsAtOnce() const { return mostRunning.load(); }

unsigned VirtualMouse::CallsOnStaleReferences() const {
    std::lock_guard<std::mutex> hold(lock);
    return stale;
}

bool VirtualMouse::Failing(Function function) const { return (failing.load() & Bit(function)) != 0; }

// The caller holds lock. A reference that is not open counts as stale and yields false.
bool VirtualMouse::OpenLocked(uint32_t device) {
    if (open.count(device) != 0) return true;
    ++stale;
    return false;
}

void VirtualMouse::LogLocked(Function function, uint32_t device, uint32_t value, bool succeeded) {
    calls.push_back(Call{function, device, value, succeeded});
}

uint32_t VirtualMouse::OpenDevice(uint32_t productId) {
    InCall call(*this);
    std::lock_guard<std::mutex> hold(lock);
    uint32_t device = 0;
    // On failure, device stays 0; the log records success as device != 0. Failure happens when
    // OpenDevice is set to fail, the id needs more than 16 bits, or the id is not in productIds.
    if (!Failing(Function::OpenDevice) && productId <= 0xFFFF &&
        productIds.count(static_cast<uint16_t>(productId)) != 0) {
        // References are handed out in increasing order and are not reused after close, so calls
        // on a closed reference count as stale.
        device = nextReference++;
        open.insert(device);
        mostOpen = std::max(mostOpen, static_cast<unsigned>(open.size()));
    }
    LogLocked(Function::OpenDevice, device, productId, device != 0);
    return device;
}

void VirtualMouse::CloseDevice(uint32_t device) {
    InCall call(*this);
    std::lock_guard<std::mutex> hold(lock);
    // Closing a reference that is not open is counted as stale and logged as failed; the erase
    // then changes nothing.
    const bool wasOpen = OpenLocked(device);
    open.erase(device);
    LogLocked(Function::CloseDevice, device, 0, wasOpen);
}

bool VirtualMouse::GetCurrentProfileId(uint32_t device, uint8_t* profile) {
    InCall call(*this);
    std::lock_guard<std::mutex> hold(lock);
    // The checks short-circuit, so a call on a reference that is not open fails before the failure
    // switch and the pointer are checked.
    const bool ok = OpenLocked(device) && !Failing(Function::GetCurrentProfileId) && profile != nullptr;
    if (ok) *profile = current;
    LogLocked(Function::GetCurrentProfileId, device, ok ? current : 0, ok);
    return ok;
}

bool VirtualMouse::SetCurrentProfileId(uint32_t device, uint8_t profile) {
    InCall call(*this);
    std::lock_guard<std::mutex> hold(lock);
    // Only profiles below Z5_PROFILE_COUNT can become current. The log records the requested
    // profile even when the call fails.
    const bool ok = OpenLocked(device) && !Failing(Function::SetCurrentProfileId) && profile < Z5_PROFILE_COUNT;
    if (ok) current = profile;
    LogLocked(Function::SetCurrentProfileId, device, profile, ok);
    return ok;
}

bool VirtualMouse::SetDriverControl(uint32_t device, uint8_t control) {
    InCall call(*this);
    std::lock_guard<std::mutex> hold(lock);
    const bool ok = OpenLocked(device) && !Failing(Function::SetDriverControl);
    if (ok) driverControl = control;
    LogLocked(Function::SetDriverControl, device, control, ok);
    return ok;
}

bool VirtualMouse::ReadProfile(uint32_t device, uint8_t profile, PROFILE_T* record) {
    InCall call(*this);
    std::lock_guard<std::mutex> hold(lock);
    const bool ok = OpenLocked(device) && !Failing(Function::ReadProfile) && profile < Z5_PROFILE_COUNT &&
                    record != nullptr;
    if (ok) std::memcpy(record, &profiles[profile], sizeof(PROFILE_T));
    LogLocked(Function::ReadProfile, device, profile, ok);
    return ok;
}

bool VirtualMouse::WriteProfile(uint32_t device, uint8_t profile, const PROFILE_T* record) {
    InCall call(*this);
    std::lock_guard<std::mutex> hold(lock);
    const bool ok = OpenLocked(device) && !Failing(Function::WriteProfile) && profile < Z5_PROFILE_COUNT &&
                    record != nullptr;
    if (ok) std::memcpy(&profiles[profile], record, sizeof(PROFILE_T));
    LogLocked(Function::WriteProfile, device, profile, ok);
    return ok;
}

// Functions the mouse does not simulate end up here. The reference is checked only to count stale
// use, and the call is always logged and returned as failed.
bool VirtualMouse::Unserved(Function function, uint32_t device) {
    InCall call(*this);
    std::lock_guard<std::mutex> hold(lock);
    OpenLocked(device);
    LogLocked(function, device, 0, false);
    return false;
}

namespace {
std::mutex& MouseLock() {
    // Allocated and never freed, like the slot, so a call made while the process exits still finds
    // a live mutex.
    static auto* lock = new std::mutex();
    return *lock;
}
// Never destroyed: a library thread may still call in while the process exits.
std::shared_ptr<VirtualMouse>& MouseSlot() {
    static auto* mouse = new std::shared_ptr<VirtualMouse>();
    return *mouse;
}
}  // namespace

void UseMouse(std::shared_ptr<VirtualMouse> mouse) {
    std::lock_guard<std::mutex> hold(MouseLock());
    MouseSlot() = std::move(mouse);
}

std::shared_ptr<VirtualMouse> CurrentMouse() {
    std::lock_guard<std::mutex> hold(MouseLock());
    // Without a prior UseMouse, the first call installs a default mouse. Callers get a shared
    // pointer, which keeps their mouse alive even if UseMouse replaces it.
    if (!MouseSlot()) MouseSlot() = std::make_shared<VirtualMouse>();
    return MouseSlot();
}

}  // namespace z5api
