#pragma once
// The daemon's input side: it follows the maker's evdev nodes (vendor 0x1038 only, present ones
// and those a udev monitor announces) and holds those whose device has at least one macro or
// binding: the node is grabbed (no one else reads it), its events go through the device's
// InputRouter, and what passes, and what macros play, comes out of a uinput device that mirrors the
// node. A node whose device has neither is let go (grab and uinput device end). Bindings that fire
// reach the server's listening clients. Runs on the server's loop thread.
//
// Curves, smoothing and CPI steps are kept in the store only: they do not change pointer motion.
#include <map>
#include <memory>
#include <string>

#include "InputRouting.h"
#include "Server.h"

struct udev;
struct udev_monitor;

namespace kve::engined {

class InputDevices {
public:
    InputDevices(Server& server, const EngineCore& core);
    ~InputDevices();
    InputDevices(const InputDevices&) = delete;
    InputDevices& operator=(const InputDevices&) = delete;

    // Starts following the nodes; false when udev is not there (the daemon then serves requests
    // without input).
    bool Start();
    // Holds or lets go each node after the store changed.
    void Refresh();
    // Nodes followed and nodes held now.
    size_t Followed() const { return nodes.size(); }
    size_t Held() const;

private:
    struct Node;
    void OnMonitor();
    void Open(const std::string& devnode);
    void Close(const std::string& devnode);
    void Hold(Node& node, const DriverSettings& settings);
    void LetGo(Node& node);
    void OnReadable(const std::string& devnode);

    Server& server;
    const EngineCore& core;
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    std::map<std::string, std::unique_ptr<Node>> nodes;  // by device node
};

}  // namespace kve::engined
