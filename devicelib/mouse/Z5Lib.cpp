/*
 * Loads the "z5api" module into one process-wide Z5Lib and keeps it there. Instance tries to load
 * whenever no instance exists yet. InstanceForChunk waits kLookAgainAfterMs after a failed look
 * before trying again. The constructor resolves the entry points, any of which may be null. Each
 * operation then opens the device by product id, makes one call and closes it again, all under
 * `callLock`.
 */
#include "Z5Lib.h"

#include <atomic>

#include "platform/Clock.h"
#include "platform/Module.h"

namespace {

// A function-local static, so the mutex exists before its first use whatever the order of static
// initialisation.
std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}

// Release on store and acquire on load let the fast path see a fully built instance without taking
// the lock.
std::atomic<Z5Lib*> g_instance{nullptr};
// Under the instance lock: whether a look found nothing, and when the last look was.
bool g_lookFailed = false;
uint32_t g_lastLook = 0;

template <typename Function>
Function Resolve(kve::platform::Module& module, const char* name) {
    return reinterpret_cast<Function>(module.Symbol(name));
}

}  // namespace

Z5Lib* Z5Lib::Instance() {
    if (Z5Lib* library = g_instance.load(std::memory_order_acquire)) return library;
    std::lock_guard<std::mutex> hold(InstanceLock());
    return LookLocked();
}

Z5Lib* Z5Lib::InstanceForChunk() {
    if (Z5Lib* library = g_instance.load(std::memory_order_acquire)) return library;
    std::lock_guard<std::mutex> hold(InstanceLock());
    // The signed difference stays right when the tick count wraps. Example: last look at
    // 0xFFFFFF00 and now 0x100 gives 512 ms. A negative difference lets the look go ahead.
    const auto sinceLastLook = static_cast<int32_t>(kve::platform::TickCount() - g_lastLook);
    if (g_lookFailed && sinceLastLook >= 0 && static_cast<uint32_t>(sinceLastLook) < kLookAgainAfterMs)
        return nullptr;
    return LookLocked();
}

Z5Lib* Z5Lib::LookLocked() {
    // Checked again under the lock, so two threads that both missed the fast path load the module
    // only once.
    if (Z5Lib* library = g_instance.load(std::memory_order_acquire)) return library;
    std::unique_ptr<kve::platform::Module> module = kve::platform::LoadModule("z5api");
    // The time and the outcome are recorded on every look, so a success clears an earlier failure.
    g_lastLook = kve::platform::TickCount();
    g_lookFailed = module == nullptr;
    if (module == nullptr) return nullptr;
    // The instance owns the module, so the resolved function pointers stay valid for as long as
    // the instance lives.
    auto* library = new Z5Lib(std::move(module));
    g_instance.store(library, std::memory_order_release);
    return library;
}

Z5Lib::Z5Lib(std::unique_ptr<kve::platform::Module> loaded) : module(std::move(loaded)) {
    kve::platform::Module& m = *module;
    // Names that the module lacks resolve to null. Each operation checks its pointer through
    // `present` before calling it.
    openDevice = Resolve<Z5_OPEN_DEVICE>(m, "Open_device");
    closeDevice = Resolve<Z5_CLOSE_DEVICE>(m, "Close_device");
    getCurrentProfileId = Resolve<Z5_GET_CURRENT_PROFILE_ID>(m, "Get_current_profile_id");
    setCurrentProfileId = Resolve<Z5_SET_CURRENT_PROFILE_ID>(m, "Set_current_profile_id");
    setDriverControl = Resolve<Z5_SET_DRIVER_CONTROL>(m, "Set_driver_control");
    readProfile = Resolve<Z5_READ_PROFILE>(m, "Read_profile");
    writeProfile = Resolve<Z5_WRITE_PROFILE>(m, "Write_profile");
    const char* const others[] = {"Get_fw_version", "Get_profile_state", "Get_squal",     "Get_squal_avg",
                                  "Send_bl_request", "Send_bl_start",    "Send_fw_block", "Send_bl_complete"};
    for (size_t i = 0; i < sizeof others / sizeof others[0]; ++i) unused[i] = m.Symbol(others[i]);
}

Z5Lib::~Z5Lib() = default;

template <typename Call>
unsigned Z5Lib::OpenCallClose(uint16_t productId, bool present, unsigned failure, Call&& call) {
    // Without a way to close, a reference would outlive the operation: nothing is opened.
    if (!present || openDevice == nullptr || closeDevice == nullptr) return failure;
    // Serialises the whole open, call and close sequence, so calls from different threads never
    // overlap on the module.
    std::lock_guard<std::mutex> hold(callLock);
    const uint32_t device = openDevice(productId);
    // A zero device reference means the product could not be opened. This reports a missing device
    // rather than the operation's own failure status.
    if (device == 0) return DL_STATUS_NO_DEVICE;
    const uint8_t succeeded = call(device);
    closeDevice(device);
    // The module reports success as a non-zero byte, which becomes status 0.
    return succeeded != 0 ? 0 : failure;
}

unsigned Z5Lib::GetProfileID(uint16_t productId, unsigned char* profile) {
    // `profile` receives the current profile number only when the device opens and the call
    // succeeds.
    return OpenCallClose(productId, getCurrentProfileId != nullptr, Z5_STATUS_READ_FAILED,
                         [&](uint32_t device) { return getCurrentProfileId(device, profile); });
}

unsigned Z5Lib::SetProfileID(uint16_t productId, unsigned char profile) {
    return OpenCallClose(productId, setCurrentProfileId != nullptr, Z5_STATUS_WRITE_FAILED,
                         [&](uint32_t device) { return setCurrentProfileId(device, profile); });
}

unsigned Z5Lib::SetDriverControl(uint16_t productId, unsigned char control) {
    return OpenCallClose(productId, setDriverControl != nullptr, Z5_STATUS_WRITE_FAILED,
                         [&](uint32_t device) { return setDriverControl(device, control); });
}

unsigned Z5Lib::WriteProfile(uint16_t productId, unsigned char profile, PROFILE_T* record) {
    return OpenCallClose(productId, writeProfile != nullptr, Z5_STATUS_WRITE_FAILED,
                         [&](uint32_t device) { return writeProfile(device, profile, record); });
}

unsigned Z5Lib::ReadProfile(uint16_t productId, unsigned char profile, PROFILE_T* record) {
    return OpenCallClose(productId, readProfile != nullptr, Z5_STATUS_READ_FAILED,
                         [&](uint32_t device) { return readProfile(device, profile, record); });
}
