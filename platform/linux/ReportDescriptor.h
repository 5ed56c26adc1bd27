#pragma once
// A HID report descriptor read the way the system's HID class describes an interface: one entry per
// top-level collection with its usage, usage page and the byte length of its longest input, output
// and feature report (one byte for the report id included, also when the device numbers no reports;
// 0 when the collection has no report of that kind).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/HidFile.h"

namespace kve::platform::hidraw {

class ReportDescriptor {
public:
    struct Collection {
        HidCaps caps;
        std::vector<uint8_t> inputReportIds;  // the report ids of its input reports, ascending
    };

    // Null when the descriptor is malformed: an item running past the end, an end of collection or
    // a pop without its opening item, a report id of 0 or above 255, too deep a push stack, or a
    // report longer than a 16-bit byte length can describe.
    static std::optional<ReportDescriptor> Parse(const uint8_t* data, size_t size);

    const std::vector<Collection>& Collections() const { return collections; }
    // True when the descriptor declares report ids (every report then starts with its id).
    bool UsesReportIds() const { return usesReportIds; }
    // The index of the top-level collection whose input reports carry this id; -1 when none does.
    int CollectionOfInputReport(uint8_t reportId) const;

private:
    std::vector<Collection> collections;
    bool usesReportIds = false;
};

}  // namespace kve::platform::hidraw
