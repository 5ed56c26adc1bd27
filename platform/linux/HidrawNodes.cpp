#include "HidrawNodes.h"

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "ReportDescriptor.h"
#include "platform/MessageLoop.h"
#include "platform/TextConversion.h"

namespace kve::platform::hidraw {


namespace {

struct UdevUnref {
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevUnref>;

constexpr size_t kMaxDescriptorBytes = 4096;  // the kernel's limit for a report descriptor

// How many interface paths each node was given, so that a removal (when the node's descriptor can
// no longer be read) takes all of them away.
std::mutex g_lock;
std::map<std::string, unsigned> g_pathCounts;

// The backend's udev context for listings and product strings. libudev's objects may be used by one
// thread at a time: the context and everything made from it are used with g_udevLock held.
std::mutex g_udevLock;
udev* SharedUdev() {
    static udev* const context = udev_new();  // kept for the life of the process
    return context;
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The node's report descriptor (from the HID device's sysfs attribute, readable without opening the
// node); nothing when it cannot be read or parsed.
std::optional<ReportDescriptor> SysfsDescriptor(udev_device* hid) {
    if (hid == nullptr) return std::nullopt;
    const std::string file = std::string(udev_device_get_syspath(hid)) + "/report_descriptor";
    std::FILE* in = std::fopen(file.c_str(), "rbe");
    if (in == nullptr) return std::nullopt;
    uint8_t bytes[kMaxDescriptorBytes];
    const size_t size = std::fread(bytes, 1, sizeof bytes, in);
    std::fclose(in);
    return ReportDescriptor::Parse(bytes, size);
}

udev_device* HidParent(udev_device* node) {
    return udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr);
}

// The number of top-level collections the descriptor gives the node's interfaces; 1 when it has none.
unsigned CollectionCount(const std::optional<ReportDescriptor>& descriptor) {
    if (!descriptor || descriptor->Collections().empty()) return 1;
    return static_cast<unsigned>(descriptor->Collections().size());
}

std::vector<std::u16string> PathsOf(const std::string& devnode, unsigned count) {
    std::vector<std::u16string> paths{Widen(devnode)};
    for (unsigned i = 1; i < count; ++i) paths.push_back(Widen(devnode + "#" + std::to_string(i)));
    return paths;
}

// The product string of the USB device behind a node, or the HID device's name when the node is not
// on USB; empty when neither is known.
std::u16string ProductOf(udev_device* node) {
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
    if (const char* product = usb ? udev_device_get_sysattr_value(usb, "product") : nullptr)
        return kve::Utf16(product);
    udev_device* hid = HidParent(node);
    if (const char* name = hid ? udev_device_get_property_value(hid, "HID_NAME") : nullptr)
        return kve::Utf16(name);
    return {};
}

// Fills in what opening the node's collections would tell, from its records: that the node opens
// for reading and writing, the ids of its HID device, each collection's capabilities and the
// product string. Leaves them undescribed when the records do not tell all of it.
void Describe(udev_device* node, const std::string& devnode, const std::optional<ReportDescriptor>& descriptor,
              std::vector<platform::HidInterface>& interfaces) {
    if (!descriptor || descriptor->Collections().size() != interfaces.size()) return;
    const char* id = udev_device_get_property_value(HidParent(node), "HID_ID");
    unsigned bus = 0, vendor = 0, product = 0;
    if (id == nullptr || std::sscanf(id, "%x:%x:%x", &bus, &vendor, &product) != 3) return;
    if (access(devnode.c_str(), R_OK | W_OK) != 0) return;
    const std::u16string productString = ProductOf(node);
    for (size_t i = 0; i < interfaces.size(); ++i) {
        platform::HidInterface& interface = interfaces[i];
        interface.described = true;
        interface.attributes.vendorId = static_cast<uint16_t>(vendor);
        interface.attributes.productId = static_cast<uint16_t>(product);
        interface.attributes.versionNumber = 0;  // as an opened node tells it: not known
        interface.caps = descriptor->Collections()[i].caps;
        interface.product = productString;
    }
}

// Every present node in the order of their numbers, each node's interfaces described when asked to.
std::vector<platform::HidInterface> ListNodes(bool describe) {
    std::lock_guard<std::mutex> hold(g_udevLock);
    udev* context = SharedUdev();
    if (context == nullptr) return {};
    UdevEnumerate enumerate(udev_enumerate_new(context));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return {};

    std::vector<std::pair<unsigned, UdevDevice>> nodes;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevDevice node(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (node && udev_device_get_devnode(node.get()) != nullptr)
            nodes.emplace_back(HidrawNodes::NodeNumber(udev_device_get_sysname(node.get())), std::move(node));
    }
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<platform::HidInterface> interfaces;
    for (const auto& [number, node] : nodes) {
        const std::string devnode = udev_device_get_devnode(node.get());
        const std::optional<ReportDescriptor> descriptor = SysfsDescriptor(HidParent(node.get()));
        std::vector<platform::HidInterface> ofNode =
            platform::UndescribedInterfaces(HidrawNodes::Remember(devnode, CollectionCount(descriptor)));
        if (describe) Describe(node.get(), devnode, descriptor, ofNode);
        for (platform::HidInterface& interface : ofNode) interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

}  // namespace

std::vector<std::u16string> HidrawNodes::Remember(const std::string& devnode, unsigned count) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_pathCounts[devnode] = count;
    }
    return PathsOf(devnode, count);
}

uint32_t HidrawNodes::EventCodeOf(const char* action, const char* devnode) {
    if (action == nullptr || devnode == nullptr) return 0;
    if (std::strcmp(action, "add") == 0) return kDeviceArrival;
    if (std::strcmp(action, "remove") == 0) return kDeviceRemoveComplete;
    return 0;
}

unsigned HidrawNodes::NodeNumber(const char* sysname) {
    const char* digits = sysname;
    while (*digits != 0 && (*digits < '0' || *digits > '9')) ++digits;
    return static_cast<unsigned>(std::strtoul(digits, nullptr, 10));
}

std::vector<std::u16string> HidrawNodes::InterfacePaths() {
    std::vector<std::u16string> paths;
    for (platform::HidInterface& interface : ListNodes(false)) paths.push_back(std::move(interface.path));
    return paths;
}

std::vector<platform::HidInterface> HidrawNodes::Interfaces() { return ListNodes(true); }

std::vector<std::u16string> HidrawNodes::PathsOfArrival(udev_device* node) {
    const char* devnode = udev_device_get_devnode(node);
    if (devnode == nullptr) return {};
    return Remember(devnode, CollectionCount(SysfsDescriptor(HidParent(node))));
}

std::vector<std::u16string> HidrawNodes::PathsOfRemoval(const std::string& devnode) {
    unsigned count = 1;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = g_pathCounts.find(devnode);
        if (it != g_pathCounts.end()) {
            count = it->second;
            g_pathCounts.erase(it);
        }
    }
    return PathsOf(devnode, count);
}

bool HidrawNodes::Split(const std::u16string& path, std::string& devnode, unsigned& collection) {
    const size_t mark = path.find(u'#');
    const std::u16string node = path.substr(0, mark);
    if (node.empty()) return false;
    devnode.clear();
    for (char16_t c : node) {
        if (c == 0 || c > 0x7F) return false;
        devnode.push_back(static_cast<char>(c));
    }
    collection = 0;
    if (mark == std::u16string::npos) return true;
    const std::u16string index = path.substr(mark + 1);
    if (index.empty() || index.size() > 3) return false;
    for (char16_t c : index) {
        if (c < u'0' || c > u'9') return false;
        collection = collection * 10 + static_cast<unsigned>(c - u'0');
    }
    return true;
}

std::u16string HidrawNodes::ProductString(const std::string& devnode) {
    const size_t slash = devnode.rfind('/');
    const std::string sysname = slash == std::string::npos ? devnode : devnode.substr(slash + 1);
    std::lock_guard<std::mutex> hold(g_udevLock);
    udev* context = SharedUdev();
    if (context == nullptr) return {};
    UdevDevice node(udev_device_new_from_subsystem_sysname(context, "hidraw", sysname.c_str()));
    return node ? ProductOf(node.get()) : std::u16string();
}

}  // namespace kve::platform::hidraw
