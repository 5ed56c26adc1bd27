#pragma once
// The system's hidraw nodes as the HID layer sees them: one interface path per top-level collection.
// A node with one top-level collection is named by its device node ("/dev/hidraw3"); a node with
// several collections gives its first collection that name and each further one the node name with
// the collection's index ("/dev/hidraw3#1", "/dev/hidraw3#2"), as the system of the maker's first
// platform lists each collection as an interface of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Enumeration.h"
#include "platform/MessageLoop.h"

struct udev_device;

namespace kve::platform::hidraw {

class HidrawNodes {
public:
    // The interface paths of every present node, nodes in the order of their numbers.
    static std::vector<std::u16string> InterfacePaths();
    // The interfaces of every present node, as InterfacePaths() lists them, each described from the
    // node's records where they tell what opening it would; without the nodes whose records tell
    // they are another vendor's.
    static std::vector<platform::HidInterface> Interfaces(uint16_t vendorId);
    // The interface paths of a node that has just arrived.
    static std::vector<std::u16string> PathsOfArrival(udev_device* node);
    // The interface paths that a node named so had when it was listed or arrived; the node's own
    // name when it was never seen.
    static std::vector<std::u16string> PathsOfRemoval(const std::string& devnode);

    // The device change that a udev event of a hidraw node with this action and node name is: an
    // arrival, a removal, or Other for none.
    static DeviceChange::Kind ChangeOf(const char* action, const char* devnode);
    // Notes that the node has this many collections and returns its interface paths.
    static std::vector<std::u16string> Remember(const std::string& devnode, unsigned count);
    // The number in a node's system name ("hidraw12": 12); 0 without digits.
    static unsigned NodeNumber(const char* sysname);

    // Splits an interface path into its device node and collection index; false when the path
    // names no hidraw node.
    static bool Split(const std::u16string& path, std::string& devnode, unsigned& collection);

    // The vendor id that a node's HID device record tells, read without opening the node; nothing
    // when the record cannot be read or does not tell it.
    static std::optional<uint16_t> VendorOf(const std::string& devnode);

    // The product string of the USB device behind a node, or the HID device's name when the node
    // is not on USB; empty when neither is known.
    static std::u16string ProductString(const std::string& devnode);
};

}  // namespace kve::platform::hidraw
