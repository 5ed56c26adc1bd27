#include "ReportDescriptor.h"

#include <algorithm>
#include <map>
#include <tuple>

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

}  // namespace

std::optional<ReportDescriptor> ReportDescriptor::Parse(const uint8_t* data, size_t size) {
    ReportDescriptor result;
    GlobalState global;
    std::vector<GlobalState> stack;
    LocalUsage firstUsage;  // the first Usage or Usage Minimum since the last main item
    bool haveUsage = false;
    int depth = 0;
    // Bits of every report, by top-level collection, kind and report id.
    std::map<std::tuple<size_t, Kind, uint32_t>, uint64_t> reportBits;

    size_t at = 0;
    while (at < size) {
        const uint8_t prefix = data[at++];
        if (prefix == kLongItemPrefix) {
            // Long items carry nothing the capabilities need: skip size byte, tag byte and data.
            if (size - at < 2 || size - at - 2 < data[at]) return std::nullopt;
            at += 2 + data[at];
            continue;
        }
        const size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (size - at < length) return std::nullopt;
        uint32_t value = 0;
        for (size_t i = 0; i < length; ++i) value |= static_cast<uint32_t>(data[at + i]) << (8 * i);
        at += length;
        const uint8_t type = (prefix >> 2) & 3;
        const uint8_t tag = prefix >> 4;

        if (type == kGlobal) {
            switch (tag) {
                case kUsagePage: global.usagePage = value; break;
                case kReportSize: global.reportSize = value; break;
                case kReportCount: global.reportCount = value; break;
                case kReportId:
                    if (value == 0 || value > 0xFF) return std::nullopt;
                    global.reportId = value;
                    result.usesReportIds = true;
                    break;
                case kPush:
                    if (stack.size() == kMaxPushDepth) return std::nullopt;
                    stack.push_back(global);
                    break;
                case kPop:
                    if (stack.empty()) return std::nullopt;
                    global = stack.back();
                    stack.pop_back();
                    break;
                default: break;
            }
            continue;
        }
        if (type == kLocal) {
            if ((tag == kUsage || tag == kUsageMinimum) && !haveUsage) {
                firstUsage = LocalUsage{value, length == 4};
                haveUsage = true;
            }
            continue;
        }
        if (type != kMain) continue;

        switch (tag) {
            case kCollection:
                if (depth++ == 0) {
                    Collection collection;
                    if (haveUsage) {
                        collection.caps.usage = static_cast<uint16_t>(firstUsage.value);
                        collection.caps.usagePage = static_cast<uint16_t>(
                            firstUsage.extended ? firstUsage.value >> 16 : global.usagePage);
                    }
                    result.collections.push_back(collection);
                }
                break;
            case kEndCollection:
                if (depth == 0) return std::nullopt;
                --depth;
                break;
            case kInput:
            case kOutput:
            case kFeature: {
                // Items outside every collection belong to no interface the system would list.
                if (depth == 0) break;
                const Kind kind = tag == kInput ? Kind::Input : tag == kOutput ? Kind::Output : Kind::Feature;
                const uint64_t itemBits = static_cast<uint64_t>(global.reportSize) * global.reportCount;
                if (itemBits == 0) break;  // declares no field
                uint64_t& bits = reportBits[{result.collections.size() - 1, kind, global.reportId}];
                bits += itemBits;
                if (bits > kMaxReportBits) return std::nullopt;
                break;
            }
            default: break;
        }
        haveUsage = false;  // local items end with each main item
    }

    for (const auto& [key, bits] : reportBits) {
        const auto& [index, kind, reportId] = key;
        Collection& collection = result.collections[index];
        HidCaps& caps = collection.caps;
        uint16_t& length = kind == Kind::Input    ? caps.inputReportByteLength
                           : kind == Kind::Output ? caps.outputReportByteLength
                                                  : caps.featureReportByteLength;
        length = std::max(length, ByteLength(bits));
        if (kind == Kind::Input) collection.inputReportIds.push_back(static_cast<uint8_t>(reportId));
    }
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
