// The HID layer's interface list: insertion order, lookups, removal and the copies handed out.
#include <gtest/gtest.h>

#include <vector>

#include "devicelib/hid/HidInfo.h"
#include "devicelib/hid/HidInfoList.h"

namespace kvetest {
namespace {

// Builds a record on the heap and returns a reference to it for Insert; nothing in this file
// deletes it. The vendor is always 0x1038, and the other defaults are the values the Find calls
// below search for.
HidInfo& Record(const std::u16string& path, unsigned handle, unsigned productId = 0x1414,
                unsigned usage = 1, unsigned usagePage = 0xFFC0) {
    auto* record = new HidInfo(path);
    record->info.handle = handle;
    record->info.vendorId = 0x1038;
    record->info.productId = productId;
    record->info.usage = usage;
    record->info.usagePage = usagePage;
    return *record;
}

// Snapshots the list in its order: GetDevices hands back linked copies, the loop follows next
// until null, and FreeDevices releases them. Each call therefore leaves nothing allocated, and an
// empty list gives a null head and an empty vector.
std::vector<unsigned> Handles(HidInfoList& list) {
    std::vector<unsigned> handles;
    DeviceInfo* copies = list.GetDevices();
    for (DeviceInfo* d = copies; d; d = d->next) handles.push_back(d->handle);
    HidInfoList::FreeDevices(copies);
    return handles;
}

TEST(HidInfoListTest, EmptyListFindsNothing) {
    HidInfoList list;
    // found starts as the non-null marker 0x1, which is never dereferenced, so the check at the
    // end can tell whether any failed lookup wrote to the out parameter.
    HidInfo* found = reinterpret_cast<HidInfo*>(0x1);
    EXPECT_EQ(list.GetDevices(), nullptr);
    EXPECT_FALSE(list.FindByHandle(1, found));
    EXPECT_FALSE(list.FindByDevicePath(u"A", found));
    EXPECT_FALSE(list.Find(0x1038, 0x1414, 1, 0xFFC0, found));
    EXPECT_EQ(found, reinterpret_cast<HidInfo*>(0x1));  // untouched when nothing is found
    EXPECT_FALSE(list.Remove(u"A"));
}

// After D, the last record, is removed, E must come straight after C. This shows the list's end
// moves back when its last record goes, and removing the first record leaves the rest in order.
TEST(HidInfoListTest, RemovalKeepsOrderAndTheTail) {
    HidInfoList list;
    list.Insert(Record(u"A", 1));
    EXPECT_TRUE(list.Remove(u"A"));
    EXPECT_TRUE(Handles(list).empty());

    list.Insert(Record(u"B", 2));
    list.Insert(Record(u"C", 3));
    list.Insert(Record(u"D", 4));
    EXPECT_TRUE(list.Remove(u"D"));  // the last one
    list.Insert(Record(u"E", 5));    // appended after the new tail
    EXPECT_EQ(Handles(list), (std::vector<unsigned>{2, 3, 5}));
    EXPECT_TRUE(list.Remove(u"B"));  // the first one
    EXPECT_EQ(Handles(list), (std::vector<unsigned>{3, 5}));
    EXPECT_FALSE(list.Remove(u"b"));  // paths compare exactly
}

// With two records under one path, both lookup and removal take the earlier one; the later one
// answers only once the first has gone.
TEST(HidInfoListTest, SamePathTwiceKeepsBothAndActsOnTheFirst) {
    HidInfoList list;
    list.Insert(Record(u"P", 1));
    list.Insert(Record(u"P", 2));
    HidInfo* found = nullptr;
    ASSERT_TRUE(list.FindByDevicePath(u"P", found));
    EXPECT_EQ(found->info.handle, 1u);
    EXPECT_TRUE(list.Remove(u"P"));
    EXPECT_EQ(Handles(list), (std::vector<unsigned>{2}));
    ASSERT_TRUE(list.FindByDevicePath(u"P", found));  // the later one now
    EXPECT_EQ(found->info.handle, 2u);
    EXPECT_TRUE(list.Remove(u"P"));
    EXPECT_FALSE(list.FindByDevicePath(u"P", found));
    EXPECT_FALSE(list.Remove(u"P"));
}

TEST(HidInfoListTest, LookupsFollowManyInsertionsAndRemovals) {
    HidInfoList list;
    // Builds a unique path for each index from a letter for i % 26 and a character counted up from
    // '0' for i / 26. For example, i = 27 gives "PB1", and i = 300 gives "PO" followed by ';' ('0'
    // + 11).
    auto path = [](unsigned i) { return u"P" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                        std::u16string(1, static_cast<char16_t>(u'0' + i / 26)); };
    for (unsigned i = 0; i < 300; ++i) list.Insert(Record(path(i), 1000 + i));
    // Removes 0, 3, ..., 297, which is 100 records, leaving 200; the ten inserted next make 210
    // expected.
    for (unsigned i = 0; i < 300; i += 3) EXPECT_TRUE(list.Remove(path(i)));
    for (unsigned i = 300; i < 310; ++i) list.Insert(Record(path(i), 1000 + i));  // after the gaps
    std::vector<unsigned> expected;
    for (unsigned i = 0; i < 310; ++i) {
        // Records added after the removals are all kept, and earlier ones survive unless their
        // index is a multiple of three.
        const bool kept = i >= 300 || i % 3 != 0;
        if (kept) expected.push_back(1000 + i);
        HidInfo* byPath = nullptr;
        HidInfo* byHandle = nullptr;
        EXPECT_EQ(list.FindByDevicePath(path(i), byPath), kept) << i;
        EXPECT_EQ(list.FindByHandle(1000 + i, byHandle), kept) << i;
        // Acquire's result converts to true only when the handle is still listed.
        EXPECT_EQ(static_cast<bool>(list.Acquire(1000 + i)), kept) << i;
        // The null check keeps a failed path lookup from being dereferenced, so a mismatch reports
        // a failure instead of crashing.
        if (kept && byPath != nullptr) {
            EXPECT_EQ(byPath, byHandle);
            EXPECT_EQ(byPath->info.handle, 1000 + i);
        }
    }
    EXPECT_EQ(Handles(list), expected);
    EXPECT_EQ(list.Count(), expected.size());
}

// Find needs the vendor, product, usage and page to match together. K shares the vendor and
// product but has another usage and page, so only C (handle 2) matches; vendor 0x1039 matches
// nothing.
TEST(HidInfoListTest, FindMatchesVendorProductUsageAndPage) {
    HidInfoList list;
    list.Insert(Record(u"K", 1, 0x1414, 6, 0x0001));  // keyboard collection of the same device
    list.Insert(Record(u"C", 2, 0x1414, 1, 0xFFC0));  // its command interface
    list.Insert(Record(u"O", 3, 0x1415, 1, 0xFFC0));  // another product
    HidInfo* found = nullptr;
    ASSERT_TRUE(list.Find(0x1038, 0x1414, 1, 0xFFC0, found));
    EXPECT_EQ(found->info.handle, 2u);
    EXPECT_FALSE(list.Find(0x1039, 0x1414, 1, 0xFFC0, found));
    ASSERT_TRUE(list.FindByHandle(3, found));
    EXPECT_EQ(found->devicePath, u"O");
}

// The copies run A then B and end in null, FreeDevices accepts a null list, and freeing copies
// leaves the list's own records in place.
TEST(HidInfoListTest, CopiesAreLinkedInOrderAndFreeingThemLeavesTheList) {
    HidInfoList list;
    list.Insert(Record(u"A", 1));
    list.Insert(Record(u"B", 2));
    DeviceInfo* copies = list.GetDevices();
    ASSERT_NE(copies, nullptr);
    ASSERT_NE(copies->next, nullptr);
    EXPECT_EQ(copies->next->handle, 2u);
    EXPECT_EQ(copies->next->next, nullptr);
    HidInfoList::FreeDevices(copies);
    HidInfoList::FreeDevices(nullptr);
    EXPECT_EQ(Handles(list), (std::vector<unsigned>{1, 2}));
}

TEST(HidInfoListTest, ARecordTakenOutLivesWhileSomeoneHoldsIt) {
    HidInfoList list;
    list.Insert(Record(u"A", 1));
    // Acquire gives the test a shared hold on the record. Remove then takes the record out of the
    // list, but the hold keeps it alive for the read below; after that, neither lookup nor Acquire
    // finds handle 1.
    std::shared_ptr<HidInfo> held = list.Acquire(1);
    ASSERT_TRUE(held);
    EXPECT_TRUE(list.Remove(u"A"));
    EXPECT_EQ(held->info.handle, 1u);  // still valid (the sanitizer build would catch a dangling one)
    HidInfo* found = nullptr;
    EXPECT_FALSE(list.FindByHandle(1, found));
    EXPECT_FALSE(list.Acquire(1));
}

}  // namespace
}  // namespace kvetest
