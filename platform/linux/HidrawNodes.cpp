#include "HidrawNodes.h"

#include <libudev.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "ReportDescriptor.h"
#include "platform/MessageLoop.h"
#include "platform/TextConversion.h"

namespace kve::platform::hidraw {

namespace {

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
using Udev = std::unique_ptr<udev, UdevUnref>;
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevUnref>;

constexpr size_t kMaxDescriptorBytes = 4096;  // the kernel's limit for a report descriptor

// How many interface paths each node was given, so that a removal (when the node's descriptor can
// no longer be read) takes all of them away.
std::mutex g_lock;
std::map<std::string, unsigned> g_pathCounts;

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The number of top-level collections in the node's report descriptor (from the HID device's
// sysfs attribute, readable without opening the node); 1 when it cannot be read or parsed.
unsigned CollectionCount(udev_device* node) {
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr);
    if (hid == nullptr) return 1;
    const std::string file = std::string(udev_device_get_syspath(hid)) + "/report_descriptor";
    std::FILE* in = std::fopen(file.c_str(), "rbe");
    if (in == nullptr) return 1;
    uint8_t bytes[kMaxDescriptorBytes];
    const size_t size = std::fread(bytes, 1, sizeof bytes, in);
    std::fclose(in);
    const auto descriptor = ReportDescriptor::Parse(bytes, size);
    if (!descriptor || descriptor->Collections().empty()) return 1;
    return static_cast<unsigned>(descriptor->Collections().size());
}

std::vector<std::u16string> PathsOf(const std::string& devnode, unsigned count) {
    std::vector<std::u16string> paths{Widen(devnode)};
    for (unsigned i = 1; i < count; ++i) paths.push_back(Widen(devnode + "#" + std::to_string(i)));
    return paths;
}

std::vector<std::u16string> RememberNode(udev_device* node) {
    const char* devnode = udev_device_get_devnode(node);
    if (devnode == nullptr) return {};
    return HidrawNodes::Remember(devnode, CollectionCount(node));
}

}  // namespace

std::vector<std::u16string> HidrawNodes::InterfacePaths() {
    Udev context(udev_new());
    if (!context) return {};
    UdevEnumerate enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return {};

    std::vector<std::pair<unsigned, UdevDevice>> nodes;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevDevice node(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (node && udev_device_get_devnode(node.get()) != nullptr)
            nodes.emplace_back(HidrawNodes::NodeNumber(udev_device_get_sysname(node.get())), std::move(node));
    }
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<std::u16string> paths;
    for (const auto& [number, node] : nodes) {
        for (std::u16string& path : RememberNode(node.get())) paths.push_back(std::move(path));
    }
    return paths;
}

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

std::vector<std::u16string> HidrawNodes::PathsOfArrival(udev_device* node) { return RememberNode(node); }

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
    Udev context(udev_new());
    if (!context) return {};
    const size_t slash = devnode.rfind('/');
    const std::string sysname = slash == std::string::npos ? devnode : devnode.substr(slash + 1);
    UdevDevice node(udev_device_new_from_subsystem_sysname(context.get(), "hidraw", sysname.c_str()));
    if (!node) return {};
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(node.get(), "usb", "usb_device");
    if (const char* product = usb ? udev_device_get_sysattr_value(usb, "product") : nullptr)
        return kve::Utf16(product);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node.get(), "hid", nullptr);
    if (const char* name = hid ? udev_device_get_property_value(hid, "HID_NAME") : nullptr)
        return kve::Utf16(name);
    return {};
}

}  // namespace kve::platform::hidraw
