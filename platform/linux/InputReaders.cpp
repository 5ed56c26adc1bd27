#include "InputReaders.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "EvdevTranslation.h"
#include "HidrawFile.h"
#include "HidrawNodes.h"

namespace kve::platform::hidraw {

namespace {

constexpr unsigned kMakerVendorId = 0x1038;

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

bool IsEventNode(udev_device* node) {
    const char* sysname = udev_device_get_sysname(node);
    return sysname != nullptr && std::strncmp(sysname, "event", 5) == 0 &&
           udev_device_get_devnode(node) != nullptr;
}

// The devnodes of the maker's evdev nodes present now.
std::vector<std::string> MakersEventNodes() {
    std::vector<std::string> devnodes;
    std::unique_ptr<udev, UdevUnref> context(udev_new());
    if (!context) return devnodes;
    std::unique_ptr<udev_enumerate, UdevUnref> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "input") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return devnodes;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        std::unique_ptr<udev_device, UdevUnref> node(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (node && IsEventNode(node.get()) && InputReaders::MakersInputNode(node.get()))
            devnodes.emplace_back(udev_device_get_devnode(node.get()));
    }
    return devnodes;
}

}  // namespace

struct InputReaders::EvdevNode {
    std::string devnode;
    int fd = -1;
    libevdev* device = nullptr;
    evdev::Translator translator;
    ~EvdevNode() {
        if (device != nullptr) libevdev_free(device);
        if (fd >= 0) close(fd);
    }
};

struct InputReaders::HidCollection {
    std::u16string path;
    std::unique_ptr<HidrawFile> file;
    RawInput source;  // the collection's identity and report size
};

InputReaders::InputReaders() = default;
InputReaders::~InputReaders() = default;

bool InputReaders::MakersInputNode(udev_device* node) {
    udev_device* input = udev_device_get_parent_with_subsystem_devtype(node, "input", nullptr);
    const char* vendor = input != nullptr ? udev_device_get_sysattr_value(input, "id/vendor") : nullptr;
    return vendor != nullptr && std::strtoul(vendor, nullptr, 16) == kMakerVendorId;
}

void InputReaders::Follow(bool keyboardOrMouse, const std::vector<Collection>& collections) {
    if (keyboardOrMouse && !followEvdev) {
        for (const std::string& devnode : MakersEventNodes()) OpenEvdev(devnode);
    } else if (!keyboardOrMouse) {
        evdevNodes.clear();
    }
    followEvdev = keyboardOrMouse;

    const bool changed = collections != wanted;
    wanted = collections;
    if (!changed) return;
    std::erase_if(hidCollections, [&](const std::unique_ptr<HidCollection>& c) {
        return std::find(wanted.begin(), wanted.end(), Collection{c->source.usagePage, c->source.usage}) ==
               wanted.end();
    });
    if (!wanted.empty()) {
        for (const std::u16string& path : HidrawNodes::InterfacePaths()) OpenCollection(path);
    }
}

void InputReaders::OnInputNode(udev_device* node, bool arrived) {
    if (!IsEventNode(node)) return;
    const std::string devnode = udev_device_get_devnode(node);
    if (!arrived) {
        std::erase_if(evdevNodes, [&](const auto& n) { return n->devnode == devnode; });
    } else if (followEvdev && MakersInputNode(node)) {
        OpenEvdev(devnode);
    }
}

void InputReaders::OnHidrawPaths(const std::vector<std::u16string>& paths, bool arrived) {
    for (const std::u16string& path : paths) {
        if (!arrived)
            std::erase_if(hidCollections, [&](const auto& c) { return c->path == path; });
        else if (!wanted.empty())
            OpenCollection(path);
    }
}

void InputReaders::OpenEvdev(const std::string& devnode) {
    if (std::any_of(evdevNodes.begin(), evdevNodes.end(), [&](const auto& n) { return n->devnode == devnode; }))
        return;
    auto node = std::make_unique<EvdevNode>();
    node->devnode = devnode;
    node->fd = open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (node->fd < 0 || libevdev_new_from_fd(node->fd, &node->device) < 0) return;
    // The node's own identity agrees with its udev record, or it is not read.
    if (libevdev_get_id_vendor(node->device) != static_cast<int>(kMakerVendorId)) return;
    evdevNodes.push_back(std::move(node));
}

void InputReaders::OpenCollection(const std::u16string& path) {
    if (std::any_of(hidCollections.begin(), hidCollections.end(), [&](const auto& c) { return c->path == path; }))
        return;
    auto collection = std::make_unique<HidCollection>();
    collection->path = path;
    collection->file = HidrawFile::Open(path);
    HidAttributes attributes;
    HidCaps caps;
    if (!collection->file || !collection->file->GetAttributes(attributes) || !collection->file->GetCaps(caps) ||
        caps.inputReportByteLength == 0)
        return;
    if (std::find(wanted.begin(), wanted.end(), Collection{caps.usagePage, caps.usage}) == wanted.end()) return;
    RawInput& source = collection->source;
    source.kind = RawInput::Kind::Hid;
    source.vendorId = attributes.vendorId;
    source.productId = attributes.productId;
    source.usagePage = caps.usagePage;
    source.usage = caps.usage;
    source.reportSize = caps.inputReportByteLength;
    source.reportCount = 1;
    hidCollections.push_back(std::move(collection));
}

void InputReaders::AppendDescriptors(std::vector<pollfd>& fds) const {
    for (const auto& node : evdevNodes) fds.push_back({node->fd, POLLIN, 0});
    for (const auto& c : hidCollections) fds.push_back({c->file->Descriptor(), POLLIN, 0});
}

void InputReaders::Dispatch(const pollfd* fds, size_t count, const Deliver& deliver) {
    // The entries follow AppendDescriptors' order; sources that failed are closed afterwards.
    std::vector<const void*> failed;
    size_t i = 0;
    for (const auto& node : evdevNodes) {
        if (i < count && fds[i].revents != 0 && !ReadEvdev(*node, deliver)) failed.push_back(node.get());
        ++i;
    }
    for (const auto& c : hidCollections) {
        if (i < count && fds[i].revents != 0 && !ReadCollection(*c, deliver)) failed.push_back(c.get());
        ++i;
    }
    auto gone = [&](const auto& p) { return std::find(failed.begin(), failed.end(), p.get()) != failed.end(); };
    std::erase_if(evdevNodes, gone);
    std::erase_if(hidCollections, gone);
}

bool InputReaders::ReadEvdev(EvdevNode& node, const Deliver& deliver) {
    std::vector<RawInput> records;
    unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
    bool alive = true;
    for (;;) {
        input_event event{};
        const int rc = libevdev_next_event(node.device, flags, &event);
        if (rc == LIBEVDEV_READ_STATUS_SYNC) {
            // Events were lost: the changes of state since come next, in sync mode.
            flags = LIBEVDEV_READ_FLAG_SYNC;
        } else if (rc == -EAGAIN) {
            if (flags == LIBEVDEV_READ_FLAG_NORMAL) break;
            flags = LIBEVDEV_READ_FLAG_NORMAL;
            continue;
        } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
            alive = false;  // the device left
            break;
        }
        node.translator.Feed({event.type, event.code, event.value}, records);
    }
    for (const RawInput& record : records) deliver(record);
    return alive;
}

bool InputReaders::ReadCollection(HidCollection& collection, const Deliver& deliver) {
    RawInput input = collection.source;
    for (;;) {
        input.reports.assign(collection.source.reportSize, 0);
        switch (collection.file->TryRead(input.reports.data(), collection.source.reportSize)) {
            case HidrawFile::Step::Done: deliver(input); break;
            case HidrawFile::Step::Again: return true;
            case HidrawFile::Step::Failed: return false;
        }
    }
}

}  // namespace kve::platform::hidraw
