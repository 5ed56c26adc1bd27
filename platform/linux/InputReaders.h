#pragma once
// The raw input sources of the Linux message loop. Keyboard and mouse input comes from the evdev
// nodes of the maker's devices (USB vendor 0x1038) only: the library reads no other input device,
// so it can never see what is typed on the machine's own keyboards. Reports of the HID collections
// registered for raw input come from the maker's hidraw nodes, told apart by their records before
// any node is opened. Every call is made on the loop's thread.
#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/MessageLoop.h"

struct udev_device;

namespace kve::platform::hidraw {

class InputReaders {
public:
    using Collection = std::pair<uint16_t, uint16_t>;  // usage page, usage
    using Deliver = std::function<void(const RawInput&)>;

    InputReaders();
    ~InputReaders();
    InputReaders(const InputReaders&) = delete;
    InputReaders& operator=(const InputReaders&) = delete;

    // Opens the sources the registrations ask for (the maker's evdev nodes when keyboard or mouse
    // input is wanted; the hidraw collections named) and closes those no longer asked for.
    void Follow(bool keyboardOrMouse, const std::vector<Collection>& collections);
    // An input device node (sysname event*) arrived or left.
    void OnInputNode(udev_device* node, bool arrived);
    // Interface paths of a hidraw node that arrived or left.
    void OnHidrawPaths(const std::vector<std::u16string>& paths, bool arrived);

    // The descriptors to wait on; after poll(), Dispatch() takes the same entries back.
    void AppendDescriptors(std::vector<pollfd>& fds) const;
    void Dispatch(const pollfd* fds, size_t count, const Deliver& deliver);

    // The maker's evdev node or not, from its udev record (the input device's vendor id).
    static bool MakersInputNode(udev_device* node);

private:
    struct EvdevNode;
    struct HidCollection;
    void OpenEvdev(const std::string& devnode);
    void OpenCollection(const std::u16string& path);
    bool ReadEvdev(EvdevNode& node, const Deliver& deliver);
    bool ReadCollection(HidCollection& collection, const Deliver& deliver);

    bool followEvdev = false;
    std::vector<Collection> wanted;
    std::vector<std::unique_ptr<EvdevNode>> evdevNodes;
    std::vector<std::unique_ptr<HidCollection>> hidCollections;
};

}  // namespace kve::platform::hidraw
