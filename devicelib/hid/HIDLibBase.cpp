#include "HIDLibBase.h"

#include <algorithm>

#include "devicelib/Diagnostics.h"
#include "platform/Clock.h"

using kve::Diagnostics;

namespace {
constexpr uint32_t kRetryPauseMs = 100;
}

namespace kve {
struct ConnectionListener {
    // One record told to the listener. The report of the present interfaces at registration is one
    // list of copies, each record linked by `next` to the rest of it; a later change is a record of
    // its own. The list lives as long as any news of it.
    struct News {
        std::shared_ptr<std::vector<DeviceInfo>> records;
        size_t index = 0;
        uint32_t connected = 0;
        DeviceInfo* Record() const { return &(*records)[index]; }
    };
    DeviceLibCallback callback = nullptr;
    std::deque<News> news;
    bool delivering = false;
};
}  // namespace kve

HIDLibBase::HIDLibBase() : connectionListeners(std::make_shared<const Listeners>()) {}

HIDLibBase::HIDLibBase(const HIDLibBase& other)
    : connectionListeners(FreshCopy(*other.Snapshot())),
      inputListener(other.inputListener.load()),
      cmdInterfaceListener(other.cmdInterfaceListener.load()),
      kveCommandCallback(other.kveCommandCallback.load()) {}

HIDLibBase& HIDLibBase::operator=(const HIDLibBase& other) {
    if (this == &other) return *this;
    auto listeners = FreshCopy(*other.Snapshot());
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

// The same callbacks with nothing queued: a copy of the layer does not share news with it.
std::shared_ptr<const HIDLibBase::Listeners> HIDLibBase::FreshCopy(const Listeners& listeners) {
    auto copy = std::make_shared<Listeners>();
    for (const auto& listener : listeners) {
        auto fresh = std::make_shared<Listener>();
        fresh->callback = listener->callback;
        copy->push_back(std::move(fresh));
    }
    return copy;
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
    auto listener = std::make_shared<Listener>();
    listener->callback = callback;
    {
        std::lock_guard<std::mutex> hold(listenerLock);
        for (const auto& present : *connectionListeners)
            if (present->callback == callback) return;
        auto updated = std::make_shared<Listeners>(*connectionListeners);
        updated->push_back(listener);
        connectionListeners = std::move(updated);
        // The report of the present interfaces is the new listener's first news: what changes from
        // here on is queued behind it.
        auto present = std::make_shared<std::vector<DeviceInfo>>();
        DeviceInfo* list = GetDevices();
        for (DeviceInfo* device = list; device != nullptr; device = device->next) {
            if (std::find(leaving.begin(), leaving.end(), device->handle) == leaving.end())
                present->push_back(*device);
        }
        FreeDevices(list);
        for (size_t i = 0; i < present->size(); ++i) {
            (*present)[i].next = i + 1 < present->size() ? &(*present)[i + 1] : nullptr;
            listener->news.push_back({present, i, 1});
        }
        listener->delivering = true;
    }
    Deliver({listener});
}

void HIDLibBase::UnregisterConnectionCallback(DeviceLibCallback callback) {
    std::lock_guard<std::mutex> hold(listenerLock);
    auto updated = std::make_shared<Listeners>(*connectionListeners);
    updated->erase(std::remove_if(updated->begin(), updated->end(),
                                  [&](const auto& listener) { return listener->callback == callback; }),
                   updated->end());
    connectionListeners = std::move(updated);
}

void HIDLibBase::SetInputCallback(DeviceLibCallback callback) { inputListener = callback; }

void HIDLibBase::SetCmdInterfaceCallback(DeviceLibCallback callback) {
    cmdInterfaceListener = callback;
}

void HIDLibBase::SetKVECommandCallback(DeviceLibCallback callback) { kveCommandCallback = callback; }

void HIDLibBase::NotifyConnectionListeners(DeviceInfo* device, bool arrived) {
    AnnounceConnection(device, arrived, [] { return true; });
}

bool HIDLibBase::AnnounceConnection(DeviceInfo* device, bool arrived,
                                    const std::function<bool()>& change) {
    std::vector<std::shared_ptr<Listener>> toDeliver;
    {
        std::lock_guard<std::mutex> hold(listenerLock);
        if (arrived && !change()) return false;
        toDeliver = Queue(device, arrived);
        if (!arrived) leaving.push_back(device->handle);
    }
    Deliver(toDeliver);
    if (arrived) return true;
    std::lock_guard<std::mutex> hold(listenerLock);
    const bool changed = change();
    leaving.erase(std::find(leaving.begin(), leaving.end(), device->handle));
    return changed;
}

std::vector<std::shared_ptr<HIDLibBase::Listener>> HIDLibBase::Queue(DeviceInfo* device,
                                                                      bool arrived) {
    std::vector<std::shared_ptr<Listener>> toDeliver;
    for (const auto& listener : *connectionListeners) {
        auto record = std::make_shared<std::vector<DeviceInfo>>(1, *device);
        record->front().next = nullptr;
        listener->news.push_back({std::move(record), 0, arrived ? 1u : 0u});
        if (listener->delivering) continue;  // its deliverer takes this too, in turn
        listener->delivering = true;
        toDeliver.push_back(listener);
    }
    return toDeliver;
}

void HIDLibBase::Deliver(const std::vector<std::shared_ptr<Listener>>& listeners) {
    for (const auto& listener : listeners) {
        for (;;) {
            Listener::News news;
            {
                std::lock_guard<std::mutex> hold(listenerLock);
                if (listener->news.empty()) {
                    listener->delivering = false;
                    break;
                }
                news = listener->news.front();
                listener->news.pop_front();
            }
            listener->callback(news.Record(), &news.connected);
        }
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
