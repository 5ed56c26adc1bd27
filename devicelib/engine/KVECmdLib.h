#pragma once
// The engine command library: the one implementation of KVECmdLibBase. It is created by
// DeviceLib::Initialize and destroyed with DeviceLib.
//
// Every operation that takes a handle looks the device up in the HID layer first (no device:
// KVECMD_NOT_FOUND, nothing sent), checks and converts the host's payload (refused:
// KVECMD_BAD_DATA, nothing sent) and sends one request to the engine driver through the driver
// client (refused or failed: KVECMD_CALL_FAILED). The library keeps no record of what it sent:
// macros, bindings and settings live in the driver, per device (vendor id, product id).
//
// The command binding listener waits on an auto-reset event that the driver signals when a bound
// trigger fires, asks the driver which commands fired and hands each id, in the driver's order, to
// the engine-command callback on the listener thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DriverClient.h"
#include "KVECmdLibBase.h"

namespace kve::platform {
class Event;
}

class KVECmdLib : public KVECmdLibBase {
public:
    // The single library, created on first use. Not synchronised: DeviceLib::Initialize calls it.
    static KVECmdLib* Instance();
    // Destroys the single library, if any, and forgets it.
    static void Release();

    KVECMD_STATUS AddMacro(unsigned handle, const unsigned char* payload) override;
    KVECMD_STATUS ClearMacros(unsigned handle) override;
    KVECMD_STATUS AddKVECommand(unsigned handle, const unsigned char* payload) override;
    KVECMD_STATUS ClearKVECommands(unsigned handle) override;
    KVECMD_STATUS SetMouseAccelDecel(unsigned handle, const unsigned char* payload) override;
    KVECMD_STATUS SetMouseSmoothing(unsigned handle, unsigned first, unsigned second) override;
    KVECMD_STATUS SetCPIValues(unsigned handle, unsigned cpiWord) override;
    KVECMD_STATUS SetActiveCPI(unsigned handle, unsigned index) override;
    // Gives the driver the listener's event; KVECMD_CALL_FAILED without an event (nothing is sent)
    // or when the driver refuses.
    KVECMD_STATUS NotifyBindingListenerReady() override;
    // Creates the event, starts the listener and registers the event with the driver. While a
    // listener runs, a later call changes nothing.
    void InitializeKveCommandBindingListener() override;
    // Accepted and answered KVECMD_OK without effect.
    KVECMD_STATUS ReservedCommand(unsigned a, unsigned b, unsigned c, unsigned d, unsigned e,
                                  unsigned f, unsigned g, unsigned h, unsigned i,
                                  unsigned j) override;
    KVECMD_STATUS DriverCommand(unsigned handle, unsigned command, const unsigned* values,
                                unsigned valueCount, const unsigned char* extra,
                                unsigned extraCount) override;
    KVECMD_STATUS RestoreDriverDefaults() override;

    // A host's 8-byte raw event as the driver's input event; false when the event is refused.
    static bool ConvertRawEvent(const unsigned char* raw, InputEvent& event);

    // The pointer curves: factor and ten points from the host's maximum factor, maximum speed and
    // level, with fixed single- and double-precision steps so that every build gives the same
    // points.
    struct Curve {
        uint32_t factor = 0;
        bool enabled = false;
        uint32_t points[10] = {};
    };
    static Curve AccelerationCurve(uint32_t maxFactor, uint32_t maxIPS, uint8_t level);
    static Curve DecelerationCurve(uint32_t maxFactor, uint32_t maxIPS, uint8_t level);

private:
    KVECmdLib();
    ~KVECmdLib() override;

    struct DeviceIds {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
    };
    // Runs the operation with the ids from a copy of the device's record (released before the
    // operation runs); KVECMD_NOT_FOUND, without running it, when no device has the handle.
    template <typename Operation>
    KVECMD_STATUS WithDevice(unsigned handle, Operation operation);
    void CommandBindingListener();

    DriverClient driver;
    std::atomic<bool> running{false};
    std::thread listener;
    std::unique_ptr<kve::platform::Event> bindingEvent;
    std::mutex listenerLock;  // guards starting the listener and reading the event's handle

    static KVECmdLib* _instance;
};
