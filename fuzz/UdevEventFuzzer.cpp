// udev events of hidraw nodes: any action, node name and system name. An event is an arrival, a
// removal or nothing; a removal takes away exactly the paths its node's arrival gave, and each path
// splits back into the node and its collection index.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/linux/HidrawNodes.h"

using kve::platform::hidraw::HidrawNodes;

namespace {

// The next NUL-terminated field of the input (the rest when there is no NUL).
std::string Field(const uint8_t*& data, const uint8_t* end) {
    std::string field;
    while (data < end && *data != 0) field.push_back(static_cast<char>(*data++));
    if (data < end) ++data;
    return field;
}

void CheckPaths(const std::vector<std::u16string>& paths, const std::string& devnode) {
    // Node names as udev gives them are ASCII without '#'; others need not split back.
    bool plain = devnode.find('#') == std::string::npos && !devnode.empty();
    for (char c : devnode) plain = plain && static_cast<unsigned char>(c) < 0x80;
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string node;
        unsigned collection = 0;
        const bool split = HidrawNodes::Split(paths[i], node, collection);
        if (plain && i < 1000 && (!split || node != devnode || collection != i)) std::abort();
    }
}

}  // namespace

// Input: a count byte, then action, node name and system name, NUL-separated.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* end = data + size;
    const unsigned count = 1 + *data++ % 16;
    const std::string action = Field(data, end);
    const std::string devnode = Field(data, end);
    const std::string sysname = Field(data, end);
    HidrawNodes::NodeNumber(sysname.c_str());

    using Kind = kve::platform::DeviceChange::Kind;
    const Kind kind = HidrawNodes::ChangeOf(action.c_str(), devnode.c_str());
    if (HidrawNodes::ChangeOf(nullptr, devnode.c_str()) != Kind::Other ||
        HidrawNodes::ChangeOf(action.c_str(), nullptr) != Kind::Other)
        std::abort();
    if (kind == Kind::Arrival) {
        const auto arrived = HidrawNodes::Remember(devnode, count);
        if (arrived.size() != count) std::abort();
        CheckPaths(arrived, devnode);
        if (HidrawNodes::PathsOfRemoval(devnode) != arrived) std::abort();
    } else if (kind == Kind::Removal) {
        // A node never seen is taken away under its own name.
        const auto removed = HidrawNodes::PathsOfRemoval(devnode);
        if (removed.size() != 1) std::abort();
        CheckPaths(removed, devnode);
    }
    return 0;
}
