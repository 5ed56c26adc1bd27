#include "HIDLibBase.h"

#include <algorithm>

#include "devicelib/Diagnostics.h"
#include "platform/Clock.h"

using kve::Diagnostics;

namespace {
constexpr uint32_t kRetryPauseMs = 100;
}

HIDLibBase::HIDLibBase() : connectionListeners(std::make_shared<const Listeners>()) {}

HIDLibBase::HIDLibBase(const HIDLibBase& other)
    : connectionListeners(other.Snapshot()),
      inputListener(other.inputListener.load()),
      cmdInterfaceListener(other.cmdInterfaceListener.load()),
      kveCommandCallback(other.kveCommandCallback.load()) {}

HIDLibBase& HIDLibBase::operator=(const HIDLibBase& other) {
    if (this == &other) return *this;
    auto listeners = other.Snapshot();
    {
        std::lock_guard<std::mutex> hold(listenerLock);
        connectionListeners = std::move(listeners);
    }
    inputListener = other.inputListener.load();
    cmdInterfaceListener = other.cmdInterfaceListener.load();
    kveCommandCallback = other.kveCommandCallback.load();
    return *this;
}

HIDLibBase::~HIDLibBase() = default;

std::shared_ptr<const HIDLibBase::Listeners> HIDLibBase::Snapshot() const {
    std::lock_guard<std::mutex> hold(listenerLock);
    return connectionListeners;
}

namespace {
// One attempt, then up to `retries` more while the status is not 0, each announced and followed by
// a pause.
template <typename Attempt>
unsigned Retrying(const char* line, unsigned retries, Attempt attempt) {
    unsigned status = attempt();
    for (unsigned retry = 0; status != 0 && retry < retries; ++retry) {
        Diagnostics::Print(line, static_cast<int>(retry));
        status = attempt();
        kve::platform::Sleep(kRetryPauseMs);
    }
    return status;
}
}  // namespace

unsigned HIDLibBase::Read(unsigned handle, HID_REPORT_TYPE type, unsigned char* buffer,
                          unsigned length, unsigned retries) {
    return Retrying("Retrying HID READ #%d\n", retries,
                    [&] { return Read(handle, type, buffer, length); });
}

unsigned HIDLibBase::Write(unsigned handle, HID_REPORT_TYPE type, unsigned char* buffer,
                           unsigned length, unsigned retries) {
    return Retrying("Retrying HID WRITE #%d\n", retries,
                    [&] { return Write(handle, type, buffer, length); });
}

void HIDLibBase::RegisterConnectionCallback(DeviceLibCallback callback) {
    {
        std::lock_guard<std::mutex> hold(listenerLock);
        if (std::find(connectionListeners->begin(), connectionListeners->end(), callback) !=
            connectionListeners->end())
            return;
        auto updated = std::make_shared<Listeners>(*connectionListeners);
        updated->push_back(callback);
        connectionListeners = std::move(updated);
    }
    NotifyConnectionListenerAboutAllDevices(callback);
}

void HIDLibBase::UnregisterConnectionCallback(DeviceLibCallback callback) {
    std::lock_guard<std::mutex> hold(listenerLock);
    auto updated = std::make_shared<Listeners>(*connectionListeners);
    updated->erase(std::remove(updated->begin(), updated->end(), callback), updated->end());
    connectionListeners = std::move(updated);
}

void HIDLibBase::SetInputCallback(DeviceLibCallback callback) { inputListener = callback; }

void HIDLibBase::SetCmdInterfaceCallback(DeviceLibCallback callback) {
    cmdInterfaceListener = callback;
}

void HIDLibBase::SetKVECommandCallback(DeviceLibCallback callback) { kveCommandCallback = callback; }

void HIDLibBase::NotifyConnectionListeners(DeviceInfo* device, bool arrived) {
    const auto listeners = Snapshot();
    for (DeviceLibCallback callback : *listeners) {
        uint32_t connected = arrived ? 1 : 0;
        callback(device, &connected);
    }
}

void HIDLibBase::NotifyInputListener(DeviceEvent* event) {
    if (DeviceLibCallback callback = inputListener.load()) callback(nullptr, event);
}

void HIDLibBase::NotifyCmdInterfaceListener(DeviceInfo* device, CommandInterfaceEvent* event) {
    if (DeviceLibCallback callback = cmdInterfaceListener.load()) callback(device, event);
}

void HIDLibBase::NotifyKVECommandCallback(int value) {
    if (DeviceLibCallback callback = kveCommandCallback.load()) {
        int copy = value;
        callback(nullptr, &copy);
    }
}

void HIDLibBase::NotifyConnectionListenerAboutAllDevices(DeviceLibCallback callback) {
    DeviceInfo* list = GetDevices();
    for (DeviceInfo* device = list; device != nullptr; device = device->next) {
        uint32_t connected = 1;
        callback(device, &connected);
    }
    FreeDevices(list);
}
