/*
 * Keeps the message loop's raw input sources open and turns their readiness into delivered
 * records. Follow() sets what is wanted, and the udev calls OnInputNode() and OnHidrawPaths() open
 * or drop single nodes against that state. Dispatch() matches pollfd entries to sources by
 * position, evdev nodes first and then HID collections, so it must take exactly what the last
 * AppendDescriptors() gave, with neither list changed in between. A source whose read fails is
 * dropped at the end of that pass.
 */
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
#include "MakersEvdevNodes.h"

namespace kve::platform::hidraw {

// Owns the node's descriptor and libevdev handle; erasing it from evdevNodes frees the handle
// first, then closes the descriptor.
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

bool InputReaders::MakersInputNode(udev_device* node) { return evdev::MakersInputNode(node); }

void InputReaders::Follow(bool keyboardOrMouse, const std::vector<Collection>& collections) {
    // The maker's evdev nodes are listed only when following turns on; while it stays on, arrivals
    // come through OnInputNode() instead.
    if (keyboardOrMouse && !followEvdev) {
        for (const std::string& devnode : evdev::MakersEventNodes()) OpenEvdev(devnode);
    } else if (!keyboardOrMouse) {
        evdevNodes.clear();
    }
    followEvdev = keyboardOrMouse;

    const bool changed = collections != wanted;
    wanted = collections;
    // An unchanged collection list means no rescan, so a node that failed to open earlier is
    // retried only on its next arrival.
    if (!changed) return;
    // Collections are matched by usage page and usage alone, so every open collection with a
    // dropped usage closes, whatever its node.
    std::erase_if(hidCollections, [&](const std::unique_ptr<HidCollection>& c) {
        return std::find(wanted.begin(), wanted.end(), Collection{c->source.usagePage, c->source.usage}) ==
               wanted.end();
    });
    if (!wanted.empty()) {
        // OpenCollection() skips paths already open, so a rescan of every node adds only new
        // collections.
        for (const std::u16string& path : HidrawNodes::InterfacePaths()) OpenCollection(path);
    }
}

void InputReaders::OnInputNode(udev_device* node, bool arrived) {
    if (!evdev::IsEventNode(node)) return;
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
    node->device = evdev::OpenMakersNode(devnode, node->fd);
    if (node->device == nullptr) return;
    evdevNodes.push_back(std::move(node));
}

void InputReaders::OpenCollection(const std::u16string& path) {
    if (std::any_of(hidCollections.begin(), hidCollections.end(), [&](const auto& c) { return c->path == path; }))
        return;
    // Only the maker's nodes are opened, as their records tell without opening them: another
    // vendor's device gets no request, and one whose record says nothing is left alone too.
    std::string devnode;
    unsigned index = 0;
    if (!HidrawNodes::Split(path, devnode, index) || HidrawNodes::VendorOf(devnode) != evdev::kMakerVendorId)
        return;
    auto collection = std::make_unique<HidCollection>();
    collection->path = path;
    collection->file = HidrawFile::Open(path);
    HidAttributes attributes;
    HidCaps caps;
    // On any early return the unique_ptr closes the just-opened file; a collection without input
    // reports is never polled.
    if (!collection->file || !collection->file->GetAttributes(attributes) || !collection->file->GetCaps(caps) ||
        caps.inputReportByteLength == 0)
        return;
    // The usage is known only from the opened file's caps, so the wanted check must come after
    // opening.
    if (std::find(wanted.begin(), wanted.end(), Collection{caps.usagePage, caps.usage}) == wanted.end()) return;
    RawInput& source = collection->source;
    source.kind = RawInput::Kind::Hid;
    source.vendorId = attributes.vendorId;
    source.productId = attributes.productId;
    source.usagePage = caps.usagePage;
    source.usage = caps.usage;
    source.reportSize = caps.inputReportByteLength;
    // Each record delivered for this source carries exactly one report of reportSize bytes.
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
    // With 2 evdev nodes and 1 collection, fds[0] and fds[1] are the evdev nodes and fds[2] the
    // collection; entries beyond count are treated as not ready.
    size_t i = 0;
    for (const auto& node : evdevNodes) {
        if (i < count && fds[i].revents != 0 && !ReadEvdev(*node, deliver)) failed.push_back(node.get());
        ++i;
    }
    for (const auto& c : hidCollections) {
        if (i < count && fds[i].revents != 0 && !ReadCollection(*c, deliver)) failed.push_back(c.get());
        ++i;
    }
    // Failed sources are removed only after both loops, since erasing inside them would shift the
    // positions used to match fds.
    auto gone = [&](const auto& p) { return std::find(failed.begin(), failed.end(), p.get()) != failed.end(); };
    std::erase_if(evdevNodes, gone);
    std::erase_if(hidCollections, gone);
}

bool InputReaders::ReadEvdev(EvdevNode& node, const Deliver& deliver) {
    // Records are gathered while the node is drained and delivered only afterwards; the node
    // counts as failed when DrainEvents() reports it gone.
    std::vector<RawInput> records;
    const bool alive =
        evdev::DrainEvents(node.device, [&](const evdev::Event& event) { node.translator.Feed(event, records); });
    for (const RawInput& record : records) deliver(record);
    return alive;
}

bool InputReaders::ReadCollection(HidCollection& collection, const Deliver& deliver) {
    RawInput input = collection.source;
    for (;;) {
        // The buffer is zeroed before every read, so no bytes of the previous report are left
        // behind in it.
        input.reports.assign(collection.source.reportSize, 0);
        // Reads repeat until the node has nothing more (Again), so a single readiness delivers
        // every queued report.
        switch (collection.file->TryRead(input.reports.data(), collection.source.reportSize)) {
            case HidrawFile::Step::Done: deliver(input); break;
            case HidrawFile::Step::Again: return true;
            case HidrawFile::Step::Failed: return false;
        }
    }
}

}  // namespace kve::platform::hidraw
