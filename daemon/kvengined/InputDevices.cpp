/*
 * Follows evdev device nodes by path: Start opens the maker's nodes already present and watches a
 * udev monitor whose add and remove actions open and close nodes later. Each node's descriptor is
 * watched on the server's loop. OnReadable drains the node's events and, while the node is held,
 * routes them through its InputRouter into its uinput device, then hands fired ids to the server.
 * Hold and LetGo switch a node between grabbed with a mirror device and merely read, according to
 * what the store keeps for its vendor and product; Refresh reapplies this to every node.
 */
#include "InputDevices.h"

#include <libevdev/libevdev.h>
#include <libudev.h>
#include <unistd.h>

#include "UinputDevice.h"
#include "platform/linux/MakersEvdevNodes.h"

namespace kve::engined {

namespace ev = platform::evdev;

struct InputDevices::Node {
    std::string devnode;
    int fd = -1;
    libevdev* device = nullptr;
    DriverDeviceKey key{};
    bool grabbed = false;
    std::unique_ptr<UinputDevice> output;
    InputRouter router;

    ~Node() {
        output.reset();  // releases what it holds first
        // The grab is ended while the libevdev handle and its descriptor still exist; both are
        // released only after it.
        if (grabbed) libevdev_grab(device, LIBEVDEV_UNGRAB);
        if (device != nullptr) libevdev_free(device);
        if (fd >= 0) close(fd);
    }
};

InputDevices::InputDevices(Server& server_, const EngineCore& core_)
    : server(server_), core(core_) {}

InputDevices::~InputDevices() {
    // Each node's descriptor leaves the server's watch list before the node closes it, so the loop
    // never polls a closed descriptor.
    for (auto& [devnode, node] : nodes) server.Unwatch(node->fd);
    nodes.clear();
    if (monitor != nullptr) {
        server.Unwatch(udev_monitor_get_fd(monitor));
        udev_monitor_unref(monitor);
    }
    if (context != nullptr) udev_unref(context);
}

bool InputDevices::Start() {
    context = udev_new();
    if (context == nullptr) return false;
    monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0)
        return false;
    // The monitor is already receiving when the present nodes are listed, so a node added in
    // between is still announced; Open ignores a path it already follows, so a node seen both ways
    // is opened once.
    server.Watch(udev_monitor_get_fd(monitor), [this] { OnMonitor(); });
    for (const std::string& devnode : ev::MakersEventNodes()) Open(devnode);
    return true;
}

void InputDevices::OnMonitor() {
    // Reads until the monitor has no device left, so one wake-up handles every queued
    // announcement.
    while (udev_device* node = udev_monitor_receive_device(monitor)) {
        const char* action = udev_device_get_action(node);
        if (ev::IsEventNode(node) && action != nullptr) {
            const std::string devnode = udev_device_get_devnode(node);
            // Removal needs no maker check: Close ignores paths that are not followed.
            if (std::string(action) == "remove")
                Close(devnode);
            else if (std::string(action) == "add" && ev::MakersInputNode(node))
                Open(devnode);
        }
        udev_device_unref(node);
    }
}

void InputDevices::Open(const std::string& devnode) {
    if (nodes.count(devnode) != 0) return;
    auto node = std::make_unique<Node>();
    node->devnode = devnode;
    node->device = ev::OpenMakersNode(devnode, node->fd);
    // On failure the Node, not yet watched, is destroyed here and its destructor closes any
    // descriptor left in fd.
    if (node->device == nullptr) return;
    node->key = {static_cast<uint16_t>(libevdev_get_id_vendor(node->device)),
                 static_cast<uint16_t>(libevdev_get_id_product(node->device))};
    server.Watch(node->fd, [this, devnode] { OnReadable(devnode); });
    // The reference is taken before the move empties `node`; the Node itself stays at the same
    // address inside its unique_ptr.
    Node& opened = *node;
    nodes[devnode] = std::move(node);
    const DriverSettings* settings = core.Store().Find(opened.key);
    // A node that appears while its device already has macros or bindings is held at once.
    if (Holds(settings)) Hold(opened, *settings);
}

void InputDevices::Close(const std::string& devnode) {
    auto it = nodes.find(devnode);
    if (it == nodes.end()) return;
    // Erasing runs the Node destructor, which ungrabs, frees and closes after the watch is gone.
    server.Unwatch(it->second->fd);
    nodes.erase(it);
}

size_t InputDevices::Held() const {
    size_t held = 0;
    for (const auto& [devnode, node] : nodes) held += node->grabbed ? 1 : 0;
    return held;
}

void InputDevices::Refresh() {
    for (auto& [devnode, node] : nodes) {
        const DriverSettings* settings = core.Store().Find(node->key);
        if (Holds(settings))
            Hold(*node, *settings);
        else
            LetGo(*node);
    }
}

void InputDevices::Hold(Node& node, const DriverSettings& settings) {
    std::set<uint16_t> needed;
    for (const DriverMacro& macro : settings.macros) CodesOfSteps(macro.steps, needed);
    // The existing mirror device is kept only if it already has every key code the macros can
    // press; a macro that presses a key it lacks makes a new one.
    bool enough = node.output != nullptr;
    for (uint16_t code : needed) enough = enough && node.output->Keys().count(code) != 0;
    if (!enough) {
        node.output.reset();
        node.output = UinputDevice::Create(node.device, needed);
        // Without a way to give the events back, the node is not taken from the system.
        if (node.output == nullptr) {
            LetGo(node);
            return;
        }
    }
    // libevdev_grab returns 0 on success; an already grabbed node is not grabbed again.
    if (!node.grabbed) node.grabbed = libevdev_grab(node.device, LIBEVDEV_GRAB) == 0;
    // A failed grab leaves the node without a mirror device, as if let go.
    if (!node.grabbed) node.output.reset();
}

void InputDevices::LetGo(Node& node) {
    node.output.reset();
    if (node.grabbed) libevdev_grab(node.device, LIBEVDEV_UNGRAB);
    node.grabbed = false;
    // A fresh router forgets the keys passed during this hold, so a later hold starts with none.
    node.router = InputRouter{};
}

void InputDevices::OnReadable(const std::string& devnode) {
    auto it = nodes.find(devnode);
    if (it == nodes.end()) return;
    Node& node = *it->second;
    // Looked up at every wake-up, so a store change applies from the next batch of events.
    const DriverSettings* settings = core.Store().Find(node.key);
    std::vector<uint32_t> fired;
    const bool alive = ev::DrainEvents(node.device, [&](const ev::Event& event) {
        // A node that is not held is only read to keep its queue empty: the system has its events.
        if (node.grabbed && node.output != nullptr && settings != nullptr)
            node.router.Feed(event, *settings, *node.output, fired);
    });
    // Ids are handed over once per batch, in the order they fired.
    if (!fired.empty()) server.Fire(fired);
    // Close destroys the Node, so `node` must not be used after this.
    if (!alive) Close(devnode);
}

}  // namespace kve::engined
