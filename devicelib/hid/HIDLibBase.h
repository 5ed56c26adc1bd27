#pragma once
// The HID layer's abstract base: the registry of connection, input, command-interface and
// engine-command listeners, and retrying forms of Read and Write.
#include <kvedevice/DeviceLib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "devicelib/Export.h"

namespace kve {
// A connection listener with the news it has yet to hear (HIDLibBase.cpp).
struct ConnectionListener;
}  // namespace kve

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
    // the calling thread, before returning. Each listener hears of an interface's arrival once and
    // then of its removal at most once, in that order, whether it registers before, during or
    // after the change.
    virtual void RegisterConnectionCallback(DeviceLibCallback callback);
    virtual void UnregisterConnectionCallback(DeviceLibCallback callback);
    virtual void SetInputCallback(DeviceLibCallback callback);
    virtual void SetCmdInterfaceCallback(DeviceLibCallback callback);
    virtual void SetKVECommandCallback(DeviceLibCallback callback);

protected:
    virtual void NotifyConnectionListeners(DeviceInfo* device, bool arrived);
    // Changes the list of interfaces and chooses who hears of it in one step, so that no
    // registration's report of the present interfaces falls between the two. For an arrival,
    // `change` lists the interface first (false: it is not listed, nobody hears of it); for a
    // removal, the listeners hear of it while it is still listed and `change` then unlists it.
    bool AnnounceConnection(DeviceInfo* device, bool arrived, const std::function<bool()>& change);
    virtual void NotifyInputListener(DeviceEvent* event);
    virtual void NotifyCmdInterfaceListener(DeviceInfo* device, CommandInterfaceEvent* event);
    virtual void NotifyKVECommandCallback(int value);
    virtual void NotifyConnectionListenerAboutAllDevices(DeviceLibCallback callback);

    DeviceLibCallback InputCallback() const { return inputListener.load(); }
    DeviceLibCallback CmdInterfaceCallback() const { return cmdInterfaceListener.load(); }

private:
    // Each connection listener has its news delivered by one thread at a time, in the order it was
    // queued; callbacks run outside the lock, so listeners may (un)register from any thread, also
    // from inside a notification, and everyone present when a notification starts receives it once.
    using Listener = kve::ConnectionListener;
    using Listeners = std::vector<std::shared_ptr<Listener>>;
    std::shared_ptr<const Listeners> Snapshot() const;
    static std::shared_ptr<const Listeners> FreshCopy(const Listeners& listeners);
    // Queues the news for every listener (lock held); returns those the caller is to deliver to.
    std::vector<std::shared_ptr<Listener>> Queue(DeviceInfo* device, bool arrived);
    void Deliver(const std::vector<std::shared_ptr<Listener>>& listeners);

    mutable std::mutex listenerLock;
    // Handles of interfaces whose removal is being told: a new listener does not hear of them.
    std::vector<uint32_t> leaving;
    std::shared_ptr<const Listeners> connectionListeners;
    std::atomic<DeviceLibCallback> inputListener{nullptr};
    std::atomic<DeviceLibCallback> cmdInterfaceListener{nullptr};
    std::atomic<DeviceLibCallback> kveCommandCallback{nullptr};
};
