#pragma once
// The HID layer's abstract base: the registry of connection, input, command-interface and
// engine-command listeners, and retrying forms of Read and Write.
#include <kvedevice/DeviceLib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "devicelib/Export.h"

class KVE_EXPORT HIDLibBase {
public:
    HIDLibBase();
    HIDLibBase(const HIDLibBase& other);
    HIDLibBase& operator=(const HIDLibBase& other);

    virtual unsigned Initialize() = 0;
    // With a retry count: further attempts 100 ms apart while the status is not 0.
    virtual unsigned Read(unsigned handle, HID_REPORT_TYPE type, unsigned char* buffer,
                          unsigned length, unsigned retries);
    virtual unsigned Read(unsigned handle, HID_REPORT_TYPE type, unsigned char* buffer,
                          unsigned length) = 0;
    virtual unsigned Write(unsigned handle, HID_REPORT_TYPE type, unsigned char* buffer,
                           unsigned length, unsigned retries);
    virtual unsigned Write(unsigned handle, HID_REPORT_TYPE type, unsigned char* buffer,
                           unsigned length) = 0;
    virtual DeviceInfo* GetDevices() = 0;
    virtual void FreeDevices(DeviceInfo* list) = 0;
    virtual ~HIDLibBase();

    // Adds a connection listener (once) and reports every known interface to it as connected, on
    // the calling thread, before returning.
    virtual void RegisterConnectionCallback(DeviceLibCallback callback);
    virtual void UnregisterConnectionCallback(DeviceLibCallback callback);
    virtual void SetInputCallback(DeviceLibCallback callback);
    virtual void SetCmdInterfaceCallback(DeviceLibCallback callback);
    virtual void SetKVECommandCallback(DeviceLibCallback callback);

protected:
    virtual void NotifyConnectionListeners(DeviceInfo* device, bool arrived);
    virtual void NotifyInputListener(DeviceEvent* event);
    virtual void NotifyCmdInterfaceListener(DeviceInfo* device, CommandInterfaceEvent* event);
    virtual void NotifyKVECommandCallback(int value);
    virtual void NotifyConnectionListenerAboutAllDevices(DeviceLibCallback callback);

    DeviceLibCallback InputCallback() const { return inputListener.load(); }
    DeviceLibCallback CmdInterfaceCallback() const { return cmdInterfaceListener.load(); }

private:
    using Listeners = std::vector<DeviceLibCallback>;
    // Notifications walk a snapshot, so listeners may (un)register from any thread, also from
    // inside a notification; everyone present when a notification starts receives it once.
    std::shared_ptr<const Listeners> Snapshot() const;

    mutable std::mutex listenerLock;
    std::shared_ptr<const Listeners> connectionListeners;
    std::atomic<DeviceLibCallback> inputListener{nullptr};
    std::atomic<DeviceLibCallback> cmdInterfaceListener{nullptr};
    std::atomic<DeviceLibCallback> kveCommandCallback{nullptr};
};
