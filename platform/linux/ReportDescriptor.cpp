#include "ReportDescriptor.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

namespace kve::platform::hidraw {

namespace {

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };

enum MainTag : uint8_t { kInput = 8, kOutput = 9, kCollection = 10, kFeature = 11, kEndCollection = 12 };

enum GlobalTag : uint8_t { kUsagePage = 0, kReportSize = 7, kReportId = 8, kReportCount = 9, kPush = 10, kPop = 11 };

enum LocalTag : uint8_t { kUsage = 0, kUsageMinimum = 1 };

constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr size_t kMaxPushDepth = 32;
// The longest report a 16-bit byte length (id byte included) can describe, in bits.
constexpr uint64_t kMaxReportBits = (0xFFFFull - 1) * 8;

struct GlobalState {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// A usage as a local item gives it: with a 4-byte item the page is in the high half.
struct LocalUsage {
    uint32_t value = 0;
    bool extended = false;
};

enum class Kind { Input, Output, Feature };

uint16_t ByteLength(uint64_t bits) { return static_cast<uint16_t>((bits + 7) / 8 + 1); }

// One short item: its type, tag, data bytes and their value. Long items carry nothing the
// capabilities need and are stepped over.
struct Item {
    uint8_t type = 0;
    uint8_t tag = 0;
    size_t length = 0;
    uint32_t value = 0;
    bool isLong = false;
};

// The item at `at`, stepping `at` past it; false when it runs past the end.
bool NextItem(const uint8_t* data, size_t size, size_t& at, Item& item) {
    const uint8_t prefix = data[at++];
    item = Item{};
    if (prefix == kLongItemPrefix) {  // size byte, tag byte and data
        if (size - at < 2 || size - at - 2 < data[at]) return false;
        at += 2 + data[at];
        item.isLong = true;
        return true;
    }
    item.length = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (size - at < item.length) return false;
    for (size_t i = 0; i < item.length; ++i) item.value |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    at += item.length;
    item.type = (prefix >> 2) & 3;
    item.tag = prefix >> 4;
    return true;
}

// The state of a walk over the items: the global items with their push stack, the first usage since
// the last main item, the collection depth, and the bits of every report by top-level collection,
// kind and report id.
class ItemWalk {
public:
    // False when the item makes the descriptor malformed.
    bool Take(const Item& item) {
        if (item.isLong) return true;
        switch (item.type) {
            case kGlobal: return Global(item.tag, item.value);
            case kLocal: Local(item); return true;
            case kMain: return Main(item.tag);
            default: return true;
        }
    }

    // The top-level collections with their report lengths.
    std::vector<ReportDescriptor::Collection> Collections() && {
        for (const auto& [key, bits] : reportBits) {
            const auto& [index, kind, reportId] = key;
            ReportDescriptor::Collection& collection = collections[index];
            HidCaps& caps = collection.caps;
            uint16_t& length = kind == Kind::Input    ? caps.inputReportByteLength
                               : kind == Kind::Output ? caps.outputReportByteLength
                                                      : caps.featureReportByteLength;
            length = std::max(length, ByteLength(bits));
            if (kind == Kind::Input) collection.inputReportIds.push_back(static_cast<uint8_t>(reportId));
        }
        return std::move(collections);
    }
    bool UsesReportIds() const { return usesReportIds; }

private:
    bool Global(uint8_t tag, uint32_t value) {
        switch (tag) {
            case kUsagePage: global.usagePage = value; break;
            case kReportSize: global.reportSize = value; break;
            case kReportCount: global.reportCount = value; break;
            case kReportId:
                if (value == 0 || value > 0xFF) return false;
                global.reportId = value;
                usesReportIds = true;
                break;
            case kPush:
                if (stack.size() == kMaxPushDepth) return false;
                stack.push_back(global);
                break;
            case kPop:
                if (stack.empty()) return false;
                global = stack.back();
                stack.pop_back();
                break;
            default: break;
        }
        return true;
    }

    void Local(const Item& item) {
        if ((item.tag == kUsage || item.tag == kUsageMinimum) && !haveUsage) {
            firstUsage = LocalUsage{item.value, item.length == 4};
            haveUsage = true;
        }
    }

    bool Main(uint8_t tag) {
        bool wellFormed = true;
        switch (tag) {
            case kCollection:
                if (depth++ == 0) OpenTopLevelCollection();
                break;
            case kEndCollection:
                if (depth == 0) return false;
                --depth;
                break;
            case kInput: wellFormed = AddField(Kind::Input); break;
            case kOutput: wellFormed = AddField(Kind::Output); break;
            case kFeature: wellFormed = AddField(Kind::Feature); break;
            default: break;
        }
        haveUsage = false;  // local items end with each main item
        return wellFormed;
    }

    void OpenTopLevelCollection() {
        ReportDescriptor::Collection collection;
        if (haveUsage) {
            collection.caps.usage = static_cast<uint16_t>(firstUsage.value);
            collection.caps.usagePage =
                static_cast<uint16_t>(firstUsage.extended ? firstUsage.value >> 16 : global.usagePage);
        }
        collections.push_back(collection);
    }

    bool AddField(Kind kind) {
        // Items outside every collection belong to no interface the system would list.
        if (depth == 0) return true;
        const uint64_t itemBits = static_cast<uint64_t>(global.reportSize) * global.reportCount;
        if (itemBits == 0) return true;  // declares no field
        uint64_t& bits = reportBits[{collections.size() - 1, kind, global.reportId}];
        bits += itemBits;
        return bits <= kMaxReportBits;
    }

    GlobalState global;
    std::vector<GlobalState> stack;
    LocalUsage firstUsage;
    bool haveUsage = false;
    int depth = 0;
    bool usesReportIds = false;
    std::vector<ReportDescriptor::Collection> collections;
    std::map<std::tuple<size_t, Kind, uint32_t>, uint64_t> reportBits;
};

}  // namespace

std::optional<ReportDescriptor> ReportDescriptor::Parse(const uint8_t* data, size_t size) {
    ItemWalk walk;
    for (size_t at = 0; at < size;) {
        Item item;
        if (!NextItem(data, size, at, item) || !walk.Take(item)) return std::nullopt;
    }
    ReportDescriptor result;
    result.usesReportIds = walk.UsesReportIds();
    result.collections = std::move(walk).Collections();
    return result;
}

int ReportDescriptor::CollectionOfInputReport(uint8_t reportId) const {
    for (size_t i = 0; i < collections.size(); ++i) {
        const auto& ids = collections[i].inputReportIds;
        if (std::find(ids.begin(), ids.end(), reportId) != ids.end()) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace kve::platform::hidraw
