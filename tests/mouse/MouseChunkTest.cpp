// Mouse-family chunks through the C interface on the bench: the mapping of chunks onto the mouse
// library's calls, payload layouts and lengths, statuses, missing exports and a missing library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/MouseFixture.h"

namespace kvetest {
namespace {

// The read bit that SendCommand goes by; the Read and Write entries choose the direction
// themselves, so their chunks here leave it clear.
constexpr uint32_t kRead = DEVICELIB_READ_FLAG;
using Entry = MouseTest::Entry;

// Fills the record with A0, A1, A2 and so on by offset, so that a shifted or misplaced byte shows
// in a comparison, then sets its number field.
PROFILE_T Distinct(uint8_t number) {
    PROFILE_T record;
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
    record.number = number;
    return record;
}

TEST_F(MouseTest, ProfileNumberIsReadWithTheReadFlagAndSetWithoutIt) {
    StartWithMouse();
    mouse->SetCurrentProfile(3);

    // The 0xEE is overwritten by the read, so the payload afterwards holds the current profile, 3.
    std::vector<uint8_t> stream = OneChunk(DLTID_Z5PROFILEID, {0xEE});
    ASSERT_EQ(Send(Entry::Read, handle, stream), 0u);
    EXPECT_EQ(PayloadOf(stream), std::vector<uint8_t>{3});
    EXPECT_EQ(CalledFunctions(),
              (std::vector<Function>{Function::OpenDevice, Function::GetCurrentProfileId, Function::CloseDevice}));
    EXPECT_EQ(mouse->Calls()[0].value, VirtualMouse::kDefaultProductId) << "opened by the interface's product id";

    // Clears the log so that the write's calls are checked on their own.
    mouse->ClearCalls();
    stream = OneChunk(DLTID_Z5PROFILEID, {1});
    ASSERT_EQ(Send(Entry::Write, handle, stream), 0u);
    EXPECT_EQ(mouse->CurrentProfile(), 1);
    EXPECT_EQ(CalledFunctions(),
              (std::vector<Function>{Function::OpenDevice, Function::SetCurrentProfileId, Function::CloseDevice}));

    // SendCommand keeps the flag as written: set, it reads; clear, it writes.
    stream = OneChunk(DLTID_Z5PROFILEID | kRead, {0xEE});
    ASSERT_EQ(Send(Entry::SendCommand, handle, stream), 0u);
    EXPECT_EQ(PayloadOf(stream), std::vector<uint8_t>{1});
    stream = OneChunk(DLTID_Z5PROFILEID, {4});
    ASSERT_EQ(Send(Entry::SendCommand, handle, stream), 0u);
    EXPECT_EQ(mouse->CurrentProfile(), 4);
    // Each open across the four requests was matched by a close.
    EXPECT_EQ(mouse->OpenReferences(), 0u);
}

TEST_F(MouseTest, ProfileReadLandsFromByteOneAndWriteIsTakenFromByteZero) {
    StartWithMouse();
    const PROFILE_T stored = Distinct(2);
    mouse->SetProfile(2, stored);

    // Byte 0 is not used, byte 1 selects the profile; two bytes after the record stay as they were.
    std::vector<uint8_t> payload(1 + sizeof(PROFILE_T) + 2, 0x11);
    // The payload is one byte, the record, then two bytes of 0x11: the read fills the record from
    // byte 1, leaving 0xEE before it and the 0x11 pair after it.
    payload[0] = 0xEE;
    payload[1] = 2;
    std::vector<uint8_t> stream = OneChunk(DLTID_Z5PROFILET, payload);
    ASSERT_EQ(Send(Entry::Read, handle, stream), 0u);
    std::vector<uint8_t> want = {0xEE};
    const std::vector<uint8_t> record = Bytes(stored);
    want.insert(want.end(), record.begin(), record.end());
    want.insert(want.end(), {0x11, 0x11});
    EXPECT_EQ(PayloadOf(stream), want);
    EXPECT_EQ(stream.back(), 0xEE) << "padding after the payload untouched";

    const PROFILE_T written = Distinct(4);
    // A write has no leading byte: the record is taken whole from byte 0.
    stream = OneChunk(DLTID_Z5PROFILET, Bytes(written));
    ASSERT_EQ(Send(Entry::Write, handle, stream), 0u);
    EXPECT_EQ(Bytes(mouse->Profile(4)), Bytes(written));
    EXPECT_EQ(mouse->Calls().back().function, Function::CloseDevice);
    // The call before the close is the profile write, and its value is the slot it wrote, 4.
    EXPECT_EQ(mouse->Calls()[mouse->Calls().size() - 2].value, 4u) << "profile selected by byte 0";
}

TEST_F(MouseTest, ChunksOtherThanProfileNumberAndRecordAreRefusedInBothDirections) {
    StartWithMouse();
    // Each of these types is refused on both entries before any mouse call, and the 80-byte
    // payload is left as it was.
    for (uint32_t type : {uint32_t{DLTID_Z5FW}, uint32_t{DLTID_HIDIO}, uint32_t{DLTID_DEVICEINFO},
                          uint32_t{DLTID_CNXTCMD}, uint32_t{DLTID_MAX}}) {
        for (Entry entry : {Entry::Read, Entry::Write}) {
            std::vector<uint8_t> stream = OneChunk(type, std::vector<uint8_t>(80, 0x42));
            EXPECT_EQ(Send(entry, handle, stream), Z5_STATUS_BAD_CHUNK) << "type " << type;
            EXPECT_EQ(PayloadOf(stream), std::vector<uint8_t>(80, 0x42));
        }
    }
    EXPECT_TRUE(mouse->Calls().empty()) << "nothing is called";
}

// Each payload one byte short of what its chunk reads or writes is refused when the stream is
// checked; the exact length is served.
TEST_F(MouseTest, PayloadsTooShortForTheirChunkAreRefusedWithNothingCalled) {
    StartWithMouse();
    struct Case {
        uint32_t type;
        Entry entry;
        size_t needed;
    };
    // `needed` is the shortest payload each entry accepts: a record read needs one byte ahead of
    // the record, a record write none, and SendCommand follows the read bit.
    const Case cases[] = {
        {DLTID_Z5PROFILEID, Entry::Read, 1},
        {DLTID_Z5PROFILEID, Entry::Write, 1},
        {DLTID_Z5PROFILET, Entry::Read, 1 + sizeof(PROFILE_T)},
        {DLTID_Z5PROFILET, Entry::Write, sizeof(PROFILE_T)},
        {DLTID_Z5PROFILET | kRead, Entry::SendCommand, 1 + sizeof(PROFILE_T)},
        {DLTID_Z5PROFILET, Entry::SendCommand, sizeof(PROFILE_T)},
    };
    for (const Case& c : cases) {
        const std::string label = "type " + std::to_string(c.type) + " entry " +
                                  std::to_string(static_cast<int>(c.entry));
        mouse->ClearCalls();
        // One byte short, for example sizeof(PROFILE_T) bytes for a record read, fails the check
        // before anything is called.
        std::vector<uint8_t> stream = OneChunk(c.type, std::vector<uint8_t>(c.needed - 1, 1));
        // A copy, to show that the refused stream is left unchanged.
        const std::vector<uint8_t> before = stream;
        EXPECT_EQ(Send(c.entry, handle, stream), DL_STATUS_BAD_CHUNK) << label;
        EXPECT_TRUE(mouse->Calls().empty()) << label;
        EXPECT_EQ(PayloadOf(stream), PayloadOf(before)) << label;

        // The exact length succeeds, so the check asks for no more than the chunk uses.
        stream = OneChunk(c.type, std::vector<uint8_t>(c.needed, 1));
        EXPECT_EQ(Send(c.entry, handle, stream), 0u) << label;
    }
}

TEST_F(MouseTest, WithoutTheLibraryChunksAnswerNoZ5WithoutDiagnostics) {
    std::vector<uint8_t> stream = OneChunk(DLTID_Z5PROFILEID, {0});
    // Handle 1 before any Initialize: no mouse library has been looked for yet.
    EXPECT_EQ(Send(Entry::Read, 1, stream), DL_STATUS_NO_Z5) << "before Initialize";

    // Initialized with no mouse module installed, so every mouse chunk answers NO_Z5.
    StartWithoutModule();
    // Captures output from here to show that neither entry prints anything for the missing
    // library.
    CapturedOutput output;
    EXPECT_EQ(Send(Entry::Read, handle, stream), DL_STATUS_NO_Z5);
    EXPECT_EQ(Send(Entry::Write, handle, stream), DL_STATUS_NO_Z5);
    EXPECT_EQ(output.Take(), "");
}

TEST_F(MouseTest, MouseNotOpenedGivesNoDeviceWithNothingElseCalled) {
    StartWithMouse();
    // Only the open can succeed or fail here, and it fails for the interface's product id.
    mouse->SetProductIds({0x0999});  // the library knows no mouse of this interface's product id
    for (Entry entry : {Entry::Read, Entry::Write}) {
        std::vector<uint8_t> stream = OneChunk(DLTID_Z5PROFILET, std::vector<uint8_t>(1 + sizeof(PROFILE_T), 0));
        EXPECT_EQ(Send(entry, handle, stream), DL_STATUS_NO_DEVICE);
    }
    // Each entry tries OpenDevice once; when it fails, neither the operation nor CloseDevice is
    // called.
    EXPECT_EQ(CalledFunctions(), (std::vector<Function>{Function::OpenDevice, Function::OpenDevice}));
}

TEST_F(MouseTest, UnknownHandleGivesNoDeviceAfterTheDiagnosticLines) {
    StartWithMouse();
    std::vector<uint8_t> stream = OneChunk(DLTID_Z5PROFILEID | kRead, {0x07});
    CapturedOutput output;
    // handle + 100 names no known device; the chunk is still dumped, showing its size, its type
    // with the read bit, and payload byte 07, before the lookup fails.
    EXPECT_EQ(Send(Entry::SendCommand, handle + 100, stream), DL_STATUS_NO_DEVICE);
    EXPECT_EQ(output.Take(),
              "*DEVICELIB* - unsigned int DeviceLib::HandleZ5Cmd(unsigned int, DeviceChunk*)\n\t"
              "Handling Z5 chunk of size 0x0001 and type 0x80000002:\n07 \n");
    // The failed lookup stops the chunk before the mouse library is reached.
    EXPECT_TRUE(mouse->Calls().empty());
}

}  // namespace
}  // namespace kvetest
