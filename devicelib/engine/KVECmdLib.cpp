/*
 * Implements the engine command library over the driver client. Each handle-taking operation gets
 * the device's vendor and product ids through WithDevice. It then converts the host payload (raw
 * events through ConvertRawEvent, pointer curves through AccelerationCurve or DecelerationCurve)
 * and sends one driver request, which Sent maps to KVECMD_OK or KVECMD_CALL_FAILED. The binding
 * listener runs on its own thread. InitializeKveCommandBindingListener creates the auto-reset
 * event under listenerLock, starts the thread and registers the event. The destructor clears
 * running and sets the event so the thread ends.
 */
#include "KVECmdLib.h"

#include <cmath>
#include <cstring>

#include "EnginePayloads.h"
#include "devicelib/ChunkWalk.h"
#include "devicelib/Diagnostics.h"
#include "devicelib/hid/HIDLib.h"
#include "devicelib/hid/HidInfoList.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"

using kve::Diagnostics;
using kve::LoadU16;
using kve::LoadU32;
using namespace kve::engine;

// Instance creates the object only while this is null, and Release deletes it and nulls it again.
KVECmdLib* KVECmdLib::_instance = nullptr;

namespace {

constexpr const char* kSigInitializeListener =
    "void KVECmdLib::InitializeKveCommandBindingListener()";
constexpr const char* kSigListener = "void KVECmdLib::CommandBindingListener()";

// The deceleration curve is always sent for the maker's vendor id.
constexpr uint16_t kDecelerationVendorId = HIDLib::kMakerVendorId;
// Every acceleration point takes this value when the level is 0; that curve is also sent as
// disabled.
constexpr uint32_t kAccelerationOffPoint = 2000000;
// Multiplier for the second smoothing word, so a 3 from the host is sent as 2400.
constexpr uint32_t kSmoothingScale = 800;
// Pause after a failed wait on the binding event, so that a broken event cannot spin the thread.
constexpr uint32_t kFailedWaitPauseMs = 100;

// An integer from a non-negative real, truncated toward zero; values past the 32-bit range stay
// at its end instead of wrapping.
uint32_t Truncate(double value) {
    // The negated test also maps NaN, 0 and negative values to 0.
    if (!(value > 0.0)) return 0;
    // For example, 5e9 gives 0xFFFFFFFF rather than a wrapped value.
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(value);
}

uint32_t CurveFactor(uint32_t maxFactor, uint8_t level) {
    // The product is taken in single precision, then divided in double. maxFactor 30 at level 5
    // gives 150 / 10 = 15, and maxFactor 3 at level 7 gives 2.1, truncated to 2. Level 0 always
    // gives 0.
    const float product = static_cast<float>(maxFactor) * static_cast<float>(level);
    return Truncate(static_cast<double>(product) / 10.0);
}

KVECMD_STATUS Sent(bool ok) { return ok ? KVECMD_OK : KVECMD_CALL_FAILED; }

}  // namespace

KVECmdLib* KVECmdLib::Instance() {
    if (_instance == nullptr) _instance = new KVECmdLib();
    return _instance;
}

void KVECmdLib::Release() {
    delete _instance;
    _instance = nullptr;
}

KVECmdLib::KVECmdLib() {
    // The driver hears of this library; it does not matter here whether it is there to hear it.
    (void)driver.MacroClientStart();
    (void)driver.CommandClientStart();
}

KVECmdLib::~KVECmdLib() {
    (void)driver.MacroClientStop();
    (void)driver.CommandClientStop();
    // This is cleared before the event is set, so the listener's check right after its wait sees
    // it and leaves the loop.
    running = false;
    // Taken so the teardown does not overlap InitializeKveCommandBindingListener or
    // NotifyBindingListenerReady while they touch the thread or the event.
    std::lock_guard<std::mutex> hold(listenerLock);
    if (listener.joinable()) {
        bindingEvent->Set();  // the listener sees at once that it is to stop
        // A host may end the process from its callback, on the listener thread itself: that
        // thread never comes back to the event, which is then left to the process's end.
        if (listener.get_id() == std::this_thread::get_id()) {
            listener.detach();
            (void)bindingEvent.release();
            return;
        }
        // Waits for the listener to leave its loop; a callback that is already running finishes
        // first.
        listener.join();
    }
    // Released only now: the driver may signal it until its command client has stopped, and the
    // listener waits on it until it has ended.
    bindingEvent.reset();
}

template <typename Operation>
KVECMD_STATUS KVECmdLib::WithDevice(unsigned handle, Operation operation) {
    // The HID layer hands out a copy that must be released. Only the two ids are kept from it,
    // each cut to 16 bits.
    DeviceInfo* copy = hid->GetDeviceInfo(handle);
    if (copy == nullptr) return KVECMD_NOT_FOUND;
    DeviceIds ids;
    ids.vendorId = static_cast<uint16_t>(copy->vendorId);
    ids.productId = static_cast<uint16_t>(copy->productId);
    HidInfoList::FreeDevices(copy);
    return operation(ids);
}

bool KVECmdLib::ConvertRawEvent(const unsigned char* raw, InputEvent& event) {
    // The 8 raw bytes are laid out as kind at 0, usage page at 1, code at 2 (u16) and value at 4
    // (u32).
    const uint8_t kind = raw[0];
    const uint8_t usagePage = raw[1];
    const uint16_t code = LoadU16(raw + 2);
    const uint32_t value = LoadU32(raw + 4);
    // The event starts from defaults, so code stays 0 for the kinds that do not set it, such as
    // kind 1.
    event = InputEvent{};
    event.kind = kind;
    // Any usage page other than 7 or 12 becomes 1; for example, 9 is sent as 1.
    event.usagePage = (usagePage == 7 || usagePage == 12) ? usagePage : 1;
    switch (kind) {
        case 0:
            // The code must be exactly one bit from 1 to 128. For example, 4 passes, 6 fails
            // because 6 & 5 is 4, and 256 fails the range check.
            if (code == 0 || code > 128 || (code & (code - 1)) != 0) return false;
            event.code = code;
            event.value = value != 0 ? 1 : 0;
            return true;
        // Only a value of exactly 1 is a forward step; 2 or 0xFFFFFFFF become 0.
        case 1: event.value = value == 1 ? 1 : 0; return true;
        case 2:
            event.code = code;
            event.value = value != 0 ? 1 : 0;
            return true;
        case 3:
        case 4: event.value = value; return true;
        // Kinds 5 to 255 are refused, which makes the whole request KVECMD_BAD_DATA.
        default: return false;
    }
}

KVECmdLib::Curve KVECmdLib::AccelerationCurve(uint32_t maxFactor, uint32_t maxIPS, uint8_t level) {
    Curve curve;
    curve.factor = CurveFactor(maxFactor, level);
    curve.enabled = level != 0;
    // Level 0 yields factor 0, enabled false and every point at kAccelerationOffPoint.
    if (level == 0) {
        for (uint32_t& point : curve.points) point = kAccelerationOffPoint;
        return curve;
    }
    // The points are evenly spaced multiples of a tenth of maxIPS, scaled by 1000. For example,
    // maxIPS 50 gives a step of 5 and points 5000, 10000, up to 50000. Very large results are
    // clamped by Truncate.
    const float step = static_cast<float>(maxIPS) / 10.0f;
    for (int i = 0; i < 10; ++i) {
        const float point = static_cast<float>(i + 1) * step * 1000.0f;
        curve.points[i] = Truncate(point);
    }
    return curve;
}

KVECmdLib::Curve KVECmdLib::DecelerationCurve(uint32_t maxFactor, uint32_t maxIPS, uint8_t level) {
    Curve curve;
    curve.factor = CurveFactor(maxFactor, level);
    curve.enabled = level != 0;
    if (level == 0) return curve;  // every point 0
    // k is a tenth of level times maxIPS, so level 2 with maxIPS 50 gives k = 10.
    const float product = static_cast<float>(level) * static_cast<float>(maxIPS);
    const float k = static_cast<float>(static_cast<double>(product) * 0.1);
    // Point i is k times (1 - sqrt(1 - i/10)) times 1000. With k = 10 this gives 0 for i = 0,
    // rising to about 6840 for i = 9.
    for (int i = 9; i >= 0; --i) {
        const float t = static_cast<float>(i) * 0.1f;
        const float s = static_cast<float>(std::sqrt(1.0 - static_cast<double>(t)));
        const float drop = static_cast<float>(static_cast<double>(k) * (1.0 - static_cast<double>(s)));
        curve.points[i] = Truncate(drop * 1000.0f);
    }
    return curve;
}

KVECMD_STATUS KVECmdLib::AddMacro(unsigned handle, const unsigned char* payload) {
    return WithDevice(handle, [&](const DeviceIds& ids) {
        InputEvent trigger;
        if (!ConvertRawEvent(payload, trigger)) return KVECMD_BAD_DATA;
        const uint32_t count = LoadU32(payload + kMacroCountOffset);
        // The chunk handler cuts longer macros; a direct caller's longer count is not read at all.
        if (count > kDriverMaxMacroEvents) return KVECMD_BAD_DATA;
        std::vector<InputEvent> events(count);
        // A count of 0 sends the trigger with an empty event list. The first refused event stops
        // the whole macro, and nothing is sent.
        for (uint32_t i = 0; i < count; ++i)
            if (!ConvertRawEvent(payload + kMacroEventsOffset + i * kRawEventSize, events[i]))
                return KVECMD_BAD_DATA;
        return Sent(driver.AddMacro(ids.vendorId, ids.productId, trigger, events));
    });
}

KVECMD_STATUS KVECmdLib::ClearMacros(unsigned handle) {
    return WithDevice(handle, [&](const DeviceIds& ids) {
        return Sent(driver.ClearMacros(ids.vendorId, ids.productId));
    });
}

KVECMD_STATUS KVECmdLib::AddKVECommand(unsigned handle, const unsigned char* payload) {
    return WithDevice(handle, [&](const DeviceIds& ids) {
        InputEvent trigger;
        if (!ConvertRawEvent(payload, trigger)) return KVECMD_BAD_DATA;
        // The command id is sent as read, without a range check.
        const uint32_t commandId = LoadU32(payload + kCommandIdOffset);
        return Sent(driver.AddCommandBinding(ids.vendorId, ids.productId, trigger, commandId));
    });
}

KVECMD_STATUS KVECmdLib::ClearKVECommands(unsigned handle) {
    return WithDevice(handle, [&](const DeviceIds& ids) {
        return Sent(driver.ClearCommandBindings(ids.vendorId, ids.productId));
    });
}

KVECMD_STATUS KVECmdLib::SetMouseAccelDecel(unsigned handle, const unsigned char* payload) {
    return WithDevice(handle, [&](const DeviceIds& ids) {
        const uint32_t maxFactor = LoadU32(payload);
        const uint32_t maxIPS = LoadU32(payload + kCurveMaxIpsOffset);
        // Any non-zero byte selects acceleration; 0 selects deceleration.
        const bool isAccel = payload[kCurveIsAccelOffset] != 0;
        const uint8_t level = payload[kCurveLevelOffset];
        if (isAccel) {
            const Curve curve = AccelerationCurve(maxFactor, maxIPS, level);
            return Sent(driver.SetAcceleration(ids.vendorId, ids.productId, curve.enabled,
                                               curve.factor, curve.points));
        }
        const Curve curve = DecelerationCurve(maxFactor, maxIPS, level);
        return Sent(driver.SetDeceleration(kDecelerationVendorId, ids.productId, curve.enabled,
                                           curve.factor, curve.points));
    });
}

KVECMD_STATUS KVECmdLib::SetMouseSmoothing(unsigned handle, unsigned first, unsigned second) {
    return WithDevice(handle, [&](const DeviceIds& ids) {
        // The first word is passed through unchanged; only the second is scaled.
        return Sent(driver.SetSmoothing(ids.vendorId, ids.productId, first, second * kSmoothingScale));
    });
}

KVECMD_STATUS KVECmdLib::SetCPIValues(unsigned handle, unsigned cpiWord) {
    return WithDevice(handle, [&](const DeviceIds& ids) {
        // Both of the two low bytes must be non-zero. For example, 0x0305 passes, while 0x0005 and
        // 0x0300 are refused; the upper two bytes are not checked.
        if ((cpiWord & 0xFF) == 0 || (cpiWord & 0xFF00) == 0) return KVECMD_BAD_DATA;
        return Sent(driver.SetCpiValues(ids.vendorId, ids.productId, cpiWord));
    });
}

KVECMD_STATUS KVECmdLib::SetActiveCPI(unsigned handle, unsigned index) {
    return WithDevice(handle, [&](const DeviceIds& ids) {
        return Sent(driver.SetActiveCpi(ids.vendorId, ids.productId, index));
    });
}

KVECMD_STATUS KVECmdLib::ReservedCommand(unsigned, unsigned, unsigned, unsigned, unsigned,
                                         unsigned, unsigned, unsigned, unsigned, unsigned) {
    return KVECMD_OK;
}

// No device is looked up and nothing is sent, so any handle is answered with KVECMD_OK.
KVECMD_STATUS KVECmdLib::DriverCommand(unsigned, unsigned, const unsigned*, unsigned,
                                       const unsigned char*, unsigned) {
    return KVECMD_OK;
}

// No device lookup happens here, because the request carries no ids.
KVECMD_STATUS KVECmdLib::RestoreDriverDefaults() { return Sent(driver.RestoreDefaults()); }

KVECMD_STATUS KVECmdLib::NotifyBindingListenerReady() {
    uint32_t handle = 0;
    {
        std::lock_guard<std::mutex> hold(listenerLock);
        // The handle is copied under the lock so the destructor cannot release the event between
        // the test and the read. The driver call itself runs without the lock.
        if (bindingEvent) handle = bindingEvent->HandleValue();
    }
    // Without an event there is nothing the driver could signal.
    if (handle == 0) return KVECMD_CALL_FAILED;
    return Sent(driver.RegisterBindingEvent(handle));
}

void KVECmdLib::InitializeKveCommandBindingListener() {
    {
        std::lock_guard<std::mutex> hold(listenerLock);
        // One listener per library: a running one keeps its event and its thread.
        if (listener.joinable()) return;
        bindingEvent = kve::platform::CreateAutoResetEvent();
        if (!bindingEvent || bindingEvent->HandleValue() == 0) {
            bindingEvent.reset();
            Diagnostics::Report(kSigInitializeListener,
                                " Failed to initialize KVE command binding event\n");
            return;
        }
        // Set before the thread starts so that its first loop test does not end it at once.
        running = true;
        // On a failed start the event is dropped too, leaving nothing joinable, so a later call
        // starts over.
        if (!kve::platform::StartThread(listener, [this] { CommandBindingListener(); })) {
            running = false;
            bindingEvent.reset();
            return;
        }
    }
    (void)NotifyBindingListenerReady();
    Diagnostics::Report(kSigInitializeListener, " Initialized KVE command binding listener\n");
}

void KVECmdLib::CommandBindingListener() {
    // The event is set by the driver when bound triggers fired, and by the destructor to stop.
    kve::platform::Event& event = *bindingEvent;
    while (running) {
        const kve::platform::EventWait wait = event.Wait(kve::platform::Event::kInfinite);
        // Checked again after every wait so the destructor's Set ends the loop without asking the
        // driver for commands.
        if (!running) break;
        // Waits that end any other way are ignored; only a failed wait also pauses.
        if (wait != kve::platform::EventWait::Signalled) {
            if (wait == kve::platform::EventWait::Failed) kve::platform::Sleep(kFailedWaitPauseMs);
            continue;
        }
        Diagnostics::Report(kSigListener, "CommandBindingListener event was triggered\n");
        DriverTriggeredCommands fired;
        uint32_t returned = 0;
        // A failed query drops this signal, and the auto-reset event then waits for the next one.
        if (!driver.GetTriggeredCommands(fired, returned)) continue;
        // Only ids the driver really wrote, and never more than the buffer holds.
        uint32_t count = fired.count;
        if (count > kDriverMaxTriggeredCommands) count = kDriverMaxTriggeredCommands;
        // If the count field and each id take 4 bytes, then 12 returned bytes mean 2 written ids,
        // and fewer than 4 bytes mean none.
        const uint32_t written = returned < sizeof fired.count
                                     ? 0
                                     : (returned - sizeof fired.count) / sizeof fired.ids[0];
        if (count > written) count = written;
        for (uint32_t i = 0; i < count; ++i)
            NotifyKVECommandCallback(static_cast<int32_t>(fired.ids[i]));
    }
}
