#pragma once
// The engine command library's abstract base: the engine command interface that the concrete
// library implements over the engine driver, the engine-command callback, and the firmware update
// of the maker's engine-class devices over HID (current and legacy protocol).
#include <kvedevice/DeviceLib.h>

#include <atomic>
#include <cstdint>

#include "devicelib/Export.h"

class HIDLib;
namespace kve {
struct FailureCause;
}

// A firmware progress callback: one percentage, 0 to 100.
typedef void (*KVEProgressCallback)(unsigned percent);

class KVE_EXPORT KVECmdLibBase {
public:
    KVECmdLibBase();
    KVECmdLibBase(const KVECmdLibBase& other);
    KVECmdLibBase& operator=(const KVECmdLibBase& other);
    virtual ~KVECmdLibBase();

    // ---- engine command interface (virtual, in this order) ----
    virtual KVECMD_STATUS AddMacro(unsigned handle, const unsigned char* payload) = 0;
    virtual KVECMD_STATUS ClearMacros(unsigned handle) = 0;
    virtual KVECMD_STATUS AddKVECommand(unsigned handle, const unsigned char* payload) = 0;
    virtual KVECMD_STATUS ClearKVECommands(unsigned handle) = 0;
    virtual KVECMD_STATUS SetMouseAccelDecel(unsigned handle, const unsigned char* payload) = 0;
    virtual KVECMD_STATUS SetMouseSmoothing(unsigned handle, unsigned first, unsigned second) = 0;
    virtual KVECMD_STATUS SetCPIValues(unsigned handle, unsigned cpiWord) = 0;
    virtual KVECMD_STATUS SetActiveCPI(unsigned handle, unsigned index) = 0;
    // Reports the running binding listener to the engine driver.
    virtual KVECMD_STATUS NotifyBindingListenerReady() = 0;
    // Starts the command binding listener; the base has none.
    virtual void InitializeKveCommandBindingListener();
    virtual KVECMD_STATUS ReservedCommand(unsigned a, unsigned b, unsigned c, unsigned d,
                                          unsigned e, unsigned f, unsigned g, unsigned h,
                                          unsigned i, unsigned j) = 0;
    virtual KVECMD_STATUS DriverCommand(unsigned handle, unsigned command, const unsigned* values,
                                        unsigned valueCount, const unsigned char* extra,
                                        unsigned extraCount) = 0;
    // Stores the engine-command callback (null clears it); any thread, any time.
    virtual void SetKVECommandCallback(DeviceLibCallback callback);

protected:
    // Calls the engine-command callback, if one is stored, with no device and the command id.
    virtual void NotifyKVECommandCallback(int32_t commandId);
    // True when the library lists a device with this product id.
    bool IsDeviceConnected(uint32_t productId);

public:
    virtual KVECMD_STATUS RestoreDriverDefaults() = 0;

    // ---- firmware update over HID ----
    // Updates the device whose normal-operation handle is `handle` with the image named by the
    // chunk's KVFirmwareUpdateInfo; progress is reported in percent after every block. Runs on the
    // calling thread; every wait is limited to 300,000 ms.
    KVECMD_STATUS FlashFirmware(unsigned handle, DeviceChunk* chunk, KVEProgressCallback progress);
    // The older protocol: the host waits for delays the device announces instead of reading
    // answers, and waits for the device to come back in normal operation at the end.
    KVECMD_STATUS FlashFirmwareLegacy(unsigned handle, DeviceChunk* chunk,
                                      KVEProgressCallback progress);

    // Copies the update information out of a firmware chunk. False, with nothing read past the
    // payload, when the payload is shorter than the record or the file name has no terminator.
    static bool ReadUpdateInfo(const DeviceChunk& chunk, KVFirmwareUpdateInfo& info);

protected:
    // Switches the device into update mode and waits until it is listed under the update product
    // id and reports itself ready; `updateHandle` receives its handle in update mode.
    KVECMD_STATUS PrepareDevice(unsigned handle, KVFirmwareUpdateInfo* info, unsigned& updateHandle);
    // The first listed interface with these four values; `handle` is untouched when none matches.
    bool FindDeviceHandle(uint16_t vendorId, uint16_t productId, unsigned usage, uint16_t usagePage,
                          unsigned& handle);
    // Reports done * 100 / total (truncated) to the stored progress callback.
    void NotifyFirmwareCallback(unsigned done, unsigned total);

    HIDLib* hid;
    KVEProgressCallback progressCallback;
    std::atomic<DeviceLibCallback> kveCommandCallback;

private:
    class Update;  // one update, from the image file read once
    // Runs one update; a failure names its cause in a diagnostic line and as the thread's last.
    KVECMD_STATUS RunUpdate(unsigned handle, DeviceChunk* chunk, KVEProgressCallback progress,
                            bool legacy);
    KVECMD_STATUS StartUpdate(unsigned handle, DeviceChunk* chunk, bool legacy, const char* signature,
                              kve::FailureCause& cause);
    // Looks the command interface up under the product id, every 100 ms up to the time limit.
    bool WaitForDeviceHandle(uint16_t productId, unsigned& handle);
};
