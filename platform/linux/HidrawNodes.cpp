#include "HidrawNodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
};
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;

constexpr size_t kMaxDescriptorBytes = 4096;  // the kernel's limit for a report descriptor

// How many interface paths each node was given, so that a removal (when the node's descriptor can
// no longer be read) takes all of them away.
std::mutex g_lock;
std::map<std::string, unsigned> g_pathCounts;

// The backend's udev context for product strings of nodes whose devices are not laid out as on USB.
// libudev's objects may be used by one thread at a time: the context and everything made from it are
// used with g_udevLock held.
std::mutex g_udevLock;
udev* SharedUdev() {
    static udev* const context = udev_new();  // kept for the life of the process
    return context;
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The hidraw class directory: one entry per node, a link to the node's directory.
constexpr const char* kClassDirectory = "/sys/class/hidraw";
constexpr size_t kMaxRecordBytes = 4096;  // a sysfs attribute is at most a page

// A sysfs file, at most `limit` bytes of it; nothing when it cannot be read.
std::optional<std::string> ReadSysfsFile(const std::string& file, size_t limit) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes(limit, '\0');
    size_t size = 0;
    while (size < limit) {
        const ssize_t n = read(fd, bytes.data() + size, limit - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(size);
    return bytes;
}

// The node's report descriptor (from the HID device's sysfs attribute, readable without opening the
// node); nothing when it cannot be read or parsed. The HID device's directory is reached through the
// node's `device` link, which the kernel gives each node: cheaper than finding the HID device among
// the node's parents.
std::optional<ReportDescriptor> SysfsDescriptor(const std::string& syspath) {
    const std::optional<std::string> bytes = ReadSysfsFile(syspath + "/device/report_descriptor", kMaxDescriptorBytes);
    if (!bytes) return std::nullopt;
    return ReportDescriptor::Parse(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
}

// The uevent record ("KEY=value" lines) of the node's HID device, as the kernel gives it.
std::optional<std::string> HidRecord(const std::string& syspath) {
    return ReadSysfsFile(syspath + "/device/uevent", kMaxRecordBytes);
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

// A value of a uevent record; nothing when the record has no such key.
std::optional<std::string> RecordValue(const std::optional<std::string>& record, const std::string& key) {
    if (!record) return std::nullopt;
    const std::string& text = *record;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, key.size(), key) == 0 && at + key.size() < end && text[at + key.size()] == '=')
            return text.substr(at + key.size() + 1, end - at - key.size() - 1);
        at = end + 1;
    }
    return std::nullopt;
}

// The vendor and product ids of a HID device; false when its record does not tell them.
bool HidIds(const std::optional<std::string>& record, uint16_t& vendorId, uint16_t& productId) {
    const std::optional<std::string> id = RecordValue(record, "HID_ID");
    unsigned bus = 0, vendor = 0, product = 0;
    if (!id || std::sscanf(id->c_str(), "%x:%x:%x", &bus, &vendor, &product) != 3) return false;
    vendorId = static_cast<uint16_t>(vendor);
    productId = static_cast<uint16_t>(product);
    return true;
}

// The device node a node's record names (DEVNAME, under /dev); nothing when it names none.
std::optional<std::string> DevnodeOf(const std::string& syspath) {
    const std::optional<std::string> name = RecordValue(ReadSysfsFile(syspath + "/uevent", kMaxRecordBytes), "DEVNAME");
    if (!name || name->empty()) return std::nullopt;
    return name->front() == '/' ? *name : "/dev/" + *name;
}

// The product string of the USB device behind a node, or the HID device's name when the node is not
// on USB; empty when neither is known. The HID device's record is read here when not given.
std::u16string ProductOf(const std::string& syspath, const std::optional<std::string>* hidRecord) {
    std::optional<std::string> product;
    // A HID device on USB is a USB interface's, whose parent is the USB device; the node's parents
    // are looked through only where the devices are laid out otherwise.
    const std::string usb = syspath + "/device/../..";
    if (RecordValue(ReadSysfsFile(usb + "/uevent", kMaxRecordBytes), "DEVTYPE") == "usb_device") {
        product = ReadSysfsFile(usb + "/product", kMaxRecordBytes);
        while (product && !product->empty() && (product->back() == '\n' || product->back() == '\r'))
            product->pop_back();
    } else {
        std::lock_guard<std::mutex> hold(g_udevLock);
        udev* context = SharedUdev();
        UdevDevice node(context ? udev_device_new_from_syspath(context, syspath.c_str()) : nullptr);
        udev_device* device = node ? udev_device_get_parent_with_subsystem_devtype(node.get(), "usb", "usb_device") : nullptr;
        if (const char* value = device ? udev_device_get_sysattr_value(device, "product") : nullptr) product = value;
    }
    if (product) return kve::Utf16(*product);
    const std::optional<std::string> read = hidRecord ? std::nullopt : HidRecord(syspath);
    if (const std::optional<std::string> name = RecordValue(hidRecord ? *hidRecord : read, "HID_NAME"))
        return kve::Utf16(*name);
    return {};
}

// Every present node in the order of their numbers. Without a vendor: each node's interfaces, not
// described. With one: the interfaces of the nodes that may be the vendor's, each described from the
// node's records when they tell what opening it would (that it opens for reading and writing, its
// ids, each collection's capabilities and the product string).
std::vector<platform::HidInterface> ListNodes(std::optional<uint16_t> vendor) {
    std::vector<std::pair<unsigned, std::string>> syspaths;
    DIR* directory = opendir(kClassDirectory);
    if (directory == nullptr) return {};
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        syspaths.emplace_back(HidrawNodes::NodeNumber(entry->d_name),
                              std::string(kClassDirectory) + "/" + entry->d_name);
    }
    closedir(directory);
    std::stable_sort(syspaths.begin(), syspaths.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<platform::HidInterface> interfaces;
    for (const auto& [number, syspath] : syspaths) {
        // Another vendor's node is passed over before anything else of it is read.
        uint16_t vendorId = 0, productId = 0;
        const std::optional<std::string> hidRecord = vendor ? HidRecord(syspath) : std::nullopt;
        const bool identified = HidIds(hidRecord, vendorId, productId);
        if (identified && vendorId != *vendor) continue;

        const std::optional<std::string> name = DevnodeOf(syspath);
        if (!name) continue;
        const std::string& devnode = *name;
        const std::optional<ReportDescriptor> descriptor = SysfsDescriptor(syspath);
        std::vector<platform::HidInterface> ofNode =
            platform::UndescribedInterfaces(HidrawNodes::Remember(devnode, CollectionCount(descriptor)));
        if (identified && descriptor && descriptor->Collections().size() == ofNode.size() &&
            access(devnode.c_str(), R_OK | W_OK) == 0) {
            const std::u16string product = ProductOf(syspath, &hidRecord);
            for (size_t i = 0; i < ofNode.size(); ++i) {
                platform::HidInterface& interface = ofNode[i];
                interface.described = true;
                interface.attributes.vendorId = vendorId;
                interface.attributes.productId = productId;
                interface.attributes.versionNumber = 0;  // as an opened node tells it: not known
                interface.caps = descriptor->Collections()[i].caps;
                interface.product = product;
            }
        }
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

DeviceChange::Kind HidrawNodes::ChangeOf(const char* action, const char* devnode) {
    if (action == nullptr || devnode == nullptr) return DeviceChange::Kind::Other;
    if (std::strcmp(action, "add") == 0) return DeviceChange::Kind::Arrival;
    if (std::strcmp(action, "remove") == 0) return DeviceChange::Kind::Removal;
    return DeviceChange::Kind::Other;
}

unsigned HidrawNodes::NodeNumber(const char* sysname) {
    const char* digits = sysname;
    while (*digits != 0 && (*digits < '0' || *digits > '9')) ++digits;
    return static_cast<unsigned>(std::strtoul(digits, nullptr, 10));
}

std::vector<std::u16string> HidrawNodes::InterfacePaths() {
    std::vector<std::u16string> paths;
    for (platform::HidInterface& interface : ListNodes(std::nullopt)) paths.push_back(std::move(interface.path));
    return paths;
}

std::vector<platform::HidInterface> HidrawNodes::Interfaces(uint16_t vendorId) { return ListNodes(vendorId); }

std::vector<std::u16string> HidrawNodes::PathsOfArrival(udev_device* node) {
    const char* devnode = udev_device_get_devnode(node);
    if (devnode == nullptr) return {};
    return Remember(devnode, CollectionCount(SysfsDescriptor(udev_device_get_syspath(node))));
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

namespace {
// The node's directory in the hidraw class; nothing for a name that cannot be a node's.
std::optional<std::string> SyspathOf(const std::string& devnode) {
    const size_t slash = devnode.rfind('/');
    const std::string sysname = slash == std::string::npos ? devnode : devnode.substr(slash + 1);
    if (sysname.empty() || sysname == "." || sysname == "..") return std::nullopt;
    return std::string(kClassDirectory) + "/" + sysname;
}
}  // namespace

std::u16string HidrawNodes::ProductString(const std::string& devnode) {
    const std::optional<std::string> syspath = SyspathOf(devnode);
    return syspath ? ProductOf(*syspath, nullptr) : std::u16string();
}

std::optional<uint16_t> HidrawNodes::VendorOf(const std::string& devnode) {
    const std::optional<std::string> syspath = SyspathOf(devnode);
    uint16_t vendorId = 0, productId = 0;
    if (!syspath || !HidIds(HidRecord(*syspath), vendorId, productId)) return std::nullopt;
    return vendorId;
}

}  // namespace kve::platform::hidraw
