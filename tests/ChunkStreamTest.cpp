// The walk of chunk streams: offsets and padding, pause chunks, read flags, routing by library type
// and the refusal of streams whose chunks run past the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devicelib/DeviceLib.h"
#include "devicelib/Diagnostics.h"
#include "support/BenchFixture.h"

namespace kvetest {
namespace {

using kve::Diagnostics;

// Builds a chunk stream the way a host does.
class Stream {
public:
    // Lays out a 4-byte type word, then a 4-byte length word giving the unpadded payload size,
    // then the payload, padded with 0xEE to a multiple of 4. For example, a 5-byte payload takes 8
    // + 5 = 13 bytes, padded to 16.
    Stream& Chunk(uint32_t type, std::vector<uint8_t> payload) {
        // Recorded before appending so that TypeAt(last) reads this chunk's type word and
        // TypeAt(last + 4) its length word.
        last = bytes.size();
        Put(type);
        Put(static_cast<uint32_t>(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        while (bytes.size() % 4 != 0) bytes.push_back(0xEE);
        return *this;
    }
    // A chunk whose length word says `lengthWord` whatever the payload really is.
    Stream& Raw(uint32_t type, uint32_t lengthWord, std::vector<uint8_t> payload) {
        // Adds no padding and leaves `last` alone, so the buffer ends exactly where the given
        // payload ends.
        Put(type);
        Put(lengthWord);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    Stream& Sleep(uint32_t ms, uint32_t flags = 0) {
        // The pause length in milliseconds goes in as 4 native-order bytes. `flags` is ORed into
        // the type word, for example to set DEVICELIB_READ_FLAG.
        std::vector<uint8_t> payload(4);
        std::memcpy(payload.data(), &ms, 4);
        return Chunk(DLTID_SLEEP | flags, payload);
    }
    uint32_t TypeAt(size_t offset) const {
        uint32_t v;
        // memcpy avoids alignment assumptions; this reads back type words that Write and Read
        // rewrite in place.
        std::memcpy(&v, bytes.data() + offset, 4);
        return v;
    }
    uint8_t* data() { return bytes.data(); }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    std::vector<uint8_t> bytes;
    size_t last = 0;  // where the last chunk added starts

private:
    void Put(uint32_t v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
};

std::vector<uint8_t> Payload(size_t n, uint8_t first) {
    std::vector<uint8_t> p(n);
    // The values count up from `first` and wrap past 255 through the cast. For example, Payload(4,
    // 1) is {1, 2, 3, 4}.
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(first + i);
    return p;
}

class ChunkStreamTest : public BenchTest {
protected:
    void SetUp() override {
        BenchTest::SetUp();
        // With virtual time, pauses advance the bench clock without real waiting, so the tests
        // measure them exactly with bench.Now().
        bench.UseVirtualTime(true);
    }
    // A device whose output reports are `outputLength` bytes, known to the library.
    uint32_t Device(uint16_t outputLength, uint16_t inputLength = 33) {
        // Initialize runs after the device is plugged in so that the library finds it. The handle
        // of the first device listed is returned, or 0 after a recorded failure if the list is
        // empty.
        device = Plug(MakeIdentity(0x1038, 0x1414, 1, 1, 0xFFC0, inputLength, outputLength, 33));
        DeviceLib_Initialize();
        DeviceInfo* list = nullptr;
        DeviceLib_GetDevices(&list);
        EXPECT_NE(list, nullptr);
        const uint32_t handle = list ? list->handle : 0;
        DeviceLib_FreeDevices(list);
        return handle;
    }
    std::shared_ptr<VirtualHid> device;
};

TEST_F(ChunkStreamTest, OneChunkIsPaddedToFourAndEndsTheWalk) {
    const uint32_t handle = Device(33);
    Stream s;
    s.Chunk(DLTID_HIDIO, Payload(33, 0x10));
    // 8 header bytes plus 33 payload bytes make 41, padded up to 44.
    ASSERT_EQ(s.size(), 44u);
    CapturedOutput out;
    EXPECT_EQ(DeviceLib_Write(handle, DLLIB_HID, s.data(), s.size()), 0u);
    out.Take();
    ASSERT_EQ(device->OutputReports().size(), 1u);
    EXPECT_EQ(device->OutputReports()[0], Payload(33, 0x10));
}

TEST_F(ChunkStreamTest, ChunksAfterAnOddPayloadStartAtTheNextMultipleOfFour) {
    const uint32_t handle = Device(5);
    Stream s;
    s.Chunk(DLTID_HIDIO, Payload(5, 0x20)).Chunk(DLTID_HIDIO, Payload(5, 0x40));
    // The first chunk takes 8 + 5 = 13 bytes, padded to 16, so the second type word sits at offset
    // 16.
    ASSERT_EQ(s.TypeAt(16), static_cast<uint32_t>(DLTID_HIDIO));
    CapturedOutput out;
    for (auto walk : {DeviceLib_Write, DeviceLib_SendCommand}) {
        // Records are cleared so that each entry point's two reports are counted on their own.
        device->ClearRecords();
        EXPECT_EQ(walk(handle, DLLIB_HID, s.data(), s.size()), 0u);
        ASSERT_EQ(device->OutputReports().size(), 2u);
        EXPECT_EQ(device->OutputReports()[0], Payload(5, 0x20));
        EXPECT_EQ(device->OutputReports()[1], Payload(5, 0x40));
    }
}

TEST_F(ChunkStreamTest, EmptyPayloadIsHandledAndTheNextChunkFollowsEightBytesLater) {
    const uint32_t handle = Device(4);
    Stream s;
    s.Chunk(DLTID_HIDIO, {}).Chunk(DLTID_HIDIO, Payload(4, 1));
    CapturedOutput out;
    // The empty chunk reaches the HID layer, which refuses its length after 16 attempts.
    EXPECT_EQ(DeviceLib_SendCommand(handle, DLLIB_HID, s.data(), 8), HID_STATUS_BAD_LENGTH);
    EXPECT_EQ(DeviceLib_SendCommand(handle, DLLIB_HID, s.data() + 8, s.size() - 8), 0u);
    const std::string text = out.Take();
    EXPECT_NE(text.find("Handling HID Chunk of size 0x0000 and type 0x0000:\n\n"), std::string::npos);
    ASSERT_EQ(device->OutputReports().size(), 1u);
}

TEST_F(ChunkStreamTest, PauseChunksSleepBelowOneMinuteAndReachNoHandler) {
    struct Case {
        uint32_t ms;
        uint32_t expectedPause;
    } cases[] = {{250, 250}, {0, 0}, {59999, 59999}, {60000, 0}, {0xFFFFFFFF, 0}};
    for (const Case& c : cases) {
        Stream s;
        s.Sleep(c.ms);
        const uint32_t before = bench.Now();
        // Before Initialize every handler would answer with an error: a pause needs none.
        EXPECT_EQ(DeviceLib_Write(77, DLLIB_HID, s.data(), s.size()), 0u) << c.ms;
        EXPECT_EQ(bench.Now() - before, c.expectedPause) << c.ms;
    }
}

TEST_F(ChunkStreamTest, WriteClearsAndReadSetsTheReadFlagInTheBuffer) {
    const uint32_t handle = Device(4, 4);
    device->QueueInput({9, 9, 9, 9});
    Stream s;
    s.Chunk(DLTID_HIDIO | DEVICELIB_READ_FLAG, Payload(4, 1));
    CapturedOutput out;
    EXPECT_EQ(DeviceLib_Write(handle, DLLIB_HID, s.data(), s.size()), 0u);
    // Write cleared the read flag in the caller's buffer.
    EXPECT_EQ(s.TypeAt(0), static_cast<uint32_t>(DLTID_HIDIO));
    EXPECT_EQ(device->PendingInput(), 1u);  // a write reads nothing back

    EXPECT_EQ(DeviceLib_Read(handle, DLLIB_HID, s.data(), s.size()), 0u);
    // Read set the flag again, and the input report landed in the payload bytes at offsets 8 to
    // 11.
    EXPECT_EQ(s.TypeAt(0), DLTID_HIDIO | DEVICELIB_READ_FLAG);
    EXPECT_EQ(std::vector<uint8_t>(s.bytes.begin() + 8, s.bytes.begin() + 12),
              (std::vector<uint8_t>{9, 9, 9, 9}));
}

TEST_F(ChunkStreamTest, SendCommandLeavesTypeWordsAsTheCallerWroteThem) {
    const uint32_t handle = Device(4, 4);
    device->QueueInput({7, 7, 7, 7});
    Stream s;
    s.Chunk(DLTID_HIDIO | DEVICELIB_READ_FLAG, Payload(4, 1)).Chunk(DLTID_HIDIO, Payload(4, 5));
    CapturedOutput out;
    EXPECT_EQ(DeviceLib_SendCommand(handle, DLLIB_HID, s.data(), s.size()), 0u);
    EXPECT_EQ(s.TypeAt(0), DLTID_HIDIO | DEVICELIB_READ_FLAG);
    // The second chunk starts at 8 + 4 = 12. SendCommand reads back only the chunk whose flag was
    // set, and rewrites neither type word.
    EXPECT_EQ(s.TypeAt(12), static_cast<uint32_t>(DLTID_HIDIO));
    EXPECT_EQ(device->PendingInput(), 0u);  // the flagged chunk was read back
    EXPECT_EQ(device->OutputReports().size(), 2u);
}

TEST_F(ChunkStreamTest, AFailedChunkEndsTheWalkAndLeavesLaterTypeWordsAlone) {
    const uint32_t handle = Device(33);
    Stream s;
    // The first payload is 32 bytes where reports are 33, so the HID layer refuses it. The second
    // chunk starts at 8 + 32 = 40.
    s.Chunk(DLTID_HIDIO, Payload(32, 0)).Chunk(DLTID_HIDIO | DEVICELIB_READ_FLAG, Payload(33, 0));
    CapturedOutput out;
    EXPECT_EQ(DeviceLib_Write(handle, DLLIB_HID, s.data(), s.size()), HID_STATUS_BAD_LENGTH);
    // Write would have cleared this flag had the walk reached the second chunk.
    EXPECT_EQ(s.TypeAt(40), DLTID_HIDIO | DEVICELIB_READ_FLAG);
    EXPECT_TRUE(device->OutputReports().empty());
}

TEST_F(ChunkStreamTest, UnknownLibraryTypeSkipsEveryChunkWithALine) {
    Stream s;
    s.Chunk(DLTID_HIDIO, Payload(3, 0)).Chunk(DLTID_HIDFEATURE, Payload(3, 0));
    CapturedOutput out;
    // Library type 7 matches no handler. Each of the two chunks is skipped with one line, the walk
    // still returns 0, and no device is needed.
    EXPECT_EQ(DeviceLib_SendCommand(1, 7, s.data(), s.size()), 0u);
    const std::string text = out.Take();
    const std::string line =
        "*DEVICELIB* - unsigned int DeviceLib::SendCommand(unsigned int, unsigned int, unsigned "
        "char*, unsigned int)\n\tUNKNOWN COMMAND TYPE 7 - SKIPPING";
    EXPECT_EQ(text, line + line);
}

TEST_F(ChunkStreamTest, PauseInsideAReadCarriesTheFlagAndGoesToTheHandler) {
    const uint32_t handle = Device(4, 4);
    device->QueueInput({1, 2, 3, 4});
    Stream s;
    // Read sets the read flag on the pause chunk, so it is no longer treated as a pause.
    s.Sleep(1000);
    const uint32_t before = bench.Now();
    CapturedOutput out;
    EXPECT_EQ(DeviceLib_Read(handle, DLLIB_HID, s.data(), s.size()), 0u);
    EXPECT_EQ(bench.Now(), before);  // no pause
    // The HID handler sent the pause's 4-byte payload as an output report.
    ASSERT_EQ(device->OutputReports().size(), 1u);  // the HID handler treated it as HID I/O
    EXPECT_NE(out.Take().find("type 0x8000000B"), std::string::npos);
}

TEST_F(ChunkStreamTest, ProtocolLibrariesNotCreatedAnswerWithTheirStatus) {
    struct Case {
        uint32_t libType;
        uint32_t status;
    } cases[] = {{DLLIB_HID, DL_STATUS_NO_HID},
                 {DLLIB_Z5, DL_STATUS_NO_Z5},
                 {DLLIB_RQ4, DL_STATUS_NO_RQ4},
                 {DLLIB_KVE, DL_STATUS_NO_KVE}};
    // Handle 1 with no Initialize call: each library type answers with its own not-created status.
    for (const Case& c : cases) {
        Stream s;
        // The pause comes before the HID chunk, so it is served before the handler refuses.
        s.Sleep(100).Chunk(DLTID_HIDIO, Payload(4, 0));
        const uint32_t before = bench.Now();
        EXPECT_EQ(DeviceLib_Write(1, c.libType, s.data(), s.size()), c.status) << c.libType;
        EXPECT_EQ(bench.Now() - before, 100u) << "the pause still pauses";
    }
}

// The whole-stream check looks at each type word as the walk will hand it to the handler: a pause
// only without the read flag, an engine firmware record only without it too. What it refuses
// sends nothing and changes nothing; what the walk serves it never refuses.
TEST_F(ChunkStreamTest, TheStreamCheckSeesTypeWordsWithTheirReadFlagApplied) {
    const uint32_t handle = Device(4, 4);
    // A refusal is checked by testing bit 1u << libType against these masks.
    constexpr unsigned kAll = 0xF, kNone = 0, kEngine = 1u << DLLIB_KVE;
    struct Case {
        const char* what;
        Stream stream;
        // Library types (bit per DLLIB) under which each entry point refuses the stream.
        unsigned refusedByWrite, refusedByRead, refusedBySend;
    };
    Stream shortPause;
    // A 2-byte pause payload cannot hold the 4-byte milliseconds. Write and SendCommand see it as
    // a pause and refuse the stream; Read flags it, so it is not a pause.
    shortPause.Chunk(DLTID_SLEEP, {1, 0});
    Stream shortFirmware;
    // A 10-byte engine firmware record is refused only when the stream goes to the engine library.
    shortFirmware.Chunk(DLTID_KVFWFILENAME, Payload(10, 'a'));
    // Write clears the flag and so sees a short pause, which it refuses. SendCommand keeps the
    // flag as written and Read sets it, so neither sees a pause here.
    Stream goodThenFlaggedShortPause;
    goodThenFlaggedShortPause.Chunk(DLTID_HIDIO, Payload(4, 1))
        .Chunk(DLTID_SLEEP | DEVICELIB_READ_FLAG, {1, 0});
    const Case cases[] = {
        {"pause of 2 bytes", shortPause, kAll, kNone, kAll},
        {"engine firmware record of 10 bytes", shortFirmware, kEngine, kNone, kEngine},
        {"good chunk, then a flagged pause of 2 bytes", goodThenFlaggedShortPause, kAll, kNone,
         kNone},
    };
    struct Entry {
        const char* name;
        uint32_t (*call)(uint32_t, uint32_t, uint8_t*, uint32_t);
        unsigned Case::*refused;
    } entries[] = {{"Write", DeviceLib_Write, &Case::refusedByWrite},
                   {"Read", DeviceLib_Read, &Case::refusedByRead},
                   {"SendCommand", DeviceLib_SendCommand, &Case::refusedBySend}};
    for (const Case& c : cases) {
        for (const Entry& entry : entries) {
            for (uint32_t libType : {DLLIB_HID, DLLIB_Z5, DLLIB_RQ4, DLLIB_KVE}) {
                SCOPED_TRACE(std::string(c.what) + ", " + entry.name + ", library type " +
                             std::to_string(libType));
                device->ClearRecords();
                device->ClearInput();
                device->QueueInput({9, 9, 9, 9});
                // The stream is copied so that a refused call can be compared with the untouched
                // original bytes.
                Stream s = c.stream;
                const uint32_t before = bench.Now();
                CapturedOutput out;
                const uint32_t status = entry.call(handle, libType, s.data(), s.size());
                const std::string text = out.Take();
                // A refusal must leave no trace: no report is sent, no buffer byte changes,
                // nothing is printed and no time passes.
                if ((c.*entry.refused & (1u << libType)) != 0) {
                    EXPECT_EQ(status, DL_STATUS_BAD_CHUNK);
                    EXPECT_EQ(s.bytes, c.stream.bytes);
                    EXPECT_TRUE(device->OutputReports().empty());
                    EXPECT_EQ(text, "");
                    EXPECT_EQ(bench.Now(), before);
                    continue;
                }
                EXPECT_NE(status, DL_STATUS_BAD_CHUNK);
                if (entry.refused == &Case::refusedByRead) {
                    // Every chunk reached its handler flagged as a read.
                    const uint32_t last = s.TypeAt(s.last);
                    EXPECT_EQ(s.TypeAt(0) & DEVICELIB_READ_FLAG, DEVICELIB_READ_FLAG);
                    EXPECT_EQ(last & DEVICELIB_READ_FLAG, DEVICELIB_READ_FLAG);
                    if (libType == DLLIB_HID) {
                        EXPECT_NE(text.find(Diagnostics::Format(
                                      "Handling HID Chunk of size 0x%04X and type 0x%04X:\n",
                                      s.TypeAt(s.last + 4), last)),
                                  std::string::npos);
                    }
                    // The engine handler skips a flagged type it does not know and still reports
                    // success.
                    if (libType == DLLIB_KVE) {
                        EXPECT_EQ(status, 0u);
                        EXPECT_NE(text.find(Diagnostics::Format(
                                      "UNKNOWN CHUNK TYPE %d - SKIPPING\n",
                                      static_cast<int>(last))),
                                  std::string::npos);
                    }
                }
            }
        }
    }
}

// Streams whose chunks do not fit their buffer are refused whole: nothing is sent, no type word
// changes, nothing outside the buffer is read.
TEST_F(ChunkStreamTest, StreamsThatRunPastTheirBufferAreRefusedWhole) {
    const uint32_t handle = Device(4);
    struct Case {
        const char* what;
        Stream stream;
        uint32_t length;
    };
    Stream good;
    good.Chunk(DLTID_HIDIO, Payload(4, 1));
    Stream longPayload;
    // The length word claims 200 bytes while the buffer holds only 12.
    longPayload.Raw(DLTID_HIDIO, 200, Payload(4, 1));  // payload length beyond the buffer
    Stream hugeLength;
    // 0xFFFFFFFF makes offset plus header plus length wrap in 32 bits; the check must refuse it
    // rather than see a small end.
    hugeLength.Raw(DLTID_HIDIO, 0xFFFFFFFF, Payload(4, 1));
    // A good chunk followed by stray bytes: the second chunk's header cannot fit.
    Stream trailing;
    trailing.Chunk(DLTID_HIDIO, Payload(4, 1)).Raw(0, 0, {});
    // `good` is 12 bytes long: 6 cuts into its header and 10 cuts into its payload. `trailing` is
    // 20 bytes, so 15 leaves only 3 bytes for the second header.
    std::vector<Case> cases = {
        {"header cut short", good, 6},
        {"payload cut short", good, 10},
        {"second header cut short", trailing, 15},
        {"length word past the buffer", longPayload, longPayload.size()},
        {"length word that wraps", hugeLength, hugeLength.size()},
    };
    for (Case& c : cases) {
        for (auto walk : {DeviceLib_Write, DeviceLib_Read, DeviceLib_SendCommand}) {
            std::vector<uint8_t> before = c.stream.bytes;
            // Copy into an exactly sized heap block so a read past the end is caught by ASan.
            std::vector<uint8_t> exact(c.stream.bytes.begin(), c.stream.bytes.begin() + c.length);
            EXPECT_EQ(walk(handle, DLLIB_HID, exact.data(), c.length), DL_STATUS_BAD_CHUNK)
                << c.what;
            // The copy is compared with the prefix of the original, which shows no type word was
            // rewritten.
            EXPECT_TRUE(std::equal(exact.begin(), exact.end(), before.begin())) << c.what;
        }
    }
    EXPECT_TRUE(device->OutputReports().empty());
    // A null buffer with a nonzero length is refused, while a length of 0 means an empty stream
    // with nothing to walk.
    EXPECT_EQ(DeviceLib_Write(handle, DLLIB_HID, nullptr, 8), DL_STATUS_BAD_CHUNK);
    EXPECT_EQ(DeviceLib_Write(handle, DLLIB_HID, nullptr, 0), 0u);
}

// Exposes the protected GetDLTIDString to the tests.
class DLTIDNames : public DeviceLib {
public:
    using DeviceLib::GetDLTIDString;
};

// The handlers a host reaches by deriving from the class lead to the family of their own library
// type, which answers as the stream walk's handler does for a library not yet made.
class Handlers : public DeviceLib {
public:
    using DeviceLib::HandleHIDCmd;
    using DeviceLib::HandleKVECmd;
    using DeviceLib::HandleRQ4Cmd;
    using DeviceLib::HandleZ5Cmd;
};

TEST(DeviceLibHandlersTest, EachHandlerReachesItsOwnFamily) {
    Handlers lib;
    unsigned char payload[4] = {};
    DeviceChunk chunk{};
    chunk.type = DLTID_HIDIO;
    chunk.length = sizeof payload;
    chunk.data = payload;
    const struct {
        unsigned (Handlers::*handler)(unsigned, DeviceChunk*);
        uint32_t status;
    } cases[] = {
        {&Handlers::HandleHIDCmd, DL_STATUS_NO_HID},
        {&Handlers::HandleZ5Cmd, DL_STATUS_NO_Z5},
        {&Handlers::HandleRQ4Cmd, DL_STATUS_NO_RQ4},
        {&Handlers::HandleKVECmd, DL_STATUS_NO_KVE},
    };
    // The handlers are called directly on a HID I/O chunk of an object that was never initialized,
    // so each one answers with its own family's not-created status.
    for (const auto& c : cases) EXPECT_EQ((lib.*c.handler)(1, &chunk), c.status);
}

TEST(DLTIDStringTest, NamesEveryIdentifierAndNothingElse) {
    DLTIDNames lib;
    EXPECT_EQ(lib.GetDLTIDString(0), u"DLTID_HIDIO");
    // Identifier 8 carries two names, so both are given.
    EXPECT_EQ(lib.GetDLTIDString(8), u"DLTID_DRIVERCMD or DLTID_DRIVERLOGGING");
    EXPECT_EQ(lib.GetDLTIDString(12), u"DLTID_KVFWFILENAME");
    EXPECT_EQ(lib.GetDLTIDString(22), u"DLTID_RESTOREDRIVERDEFAULTS");
    // DLTID_MAX is named too. Anything above it, or any value with the read flag set, is
    // untranslated.
    EXPECT_EQ(lib.GetDLTIDString(23), u"DLTID_MAX");
    EXPECT_EQ(lib.GetDLTIDString(24), u"UNTRANSLATED TYPE");
    EXPECT_EQ(lib.GetDLTIDString(12 | DEVICELIB_READ_FLAG), u"UNTRANSLATED TYPE");
}

}  // namespace
}  // namespace kvetest
