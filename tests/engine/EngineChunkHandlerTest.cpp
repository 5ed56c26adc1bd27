// The engine chunk handler: its diagnostic lines, what it skips, and firmware chunks that are
// refused before anything is sent.
#include <gtest/gtest.h>

#include <cstring>

#include "devicelib/engine/KVECmdLib.h"
#include "platform/sim/devices/VirtualEngineDriver.h"
#include "support/EngineFixture.h"

namespace kvetest {
namespace {

// The prefix the handler writes before each of its diagnostic lines: its signature, a newline and
// a tab. Every expected line below starts with it.
const char* kHandlerHeader =
    "*DEVICELIB* - unsigned int DeviceLib::HandleKVECmd(unsigned int, DeviceChunk*)\n\t";

// Builds a stream holding one chunk: the type word, the payload length word, then the payload
// zero-padded to a multiple of four. The length word keeps the unpadded size. Both words are
// copied in host byte order.
std::vector<uint8_t> Chunk(uint32_t type, const std::vector<uint8_t>& payload) {
    // Padding rounds up to four bytes. A 2-byte payload gives (2 + 3) & ~3 = 4, so the stream is
    // 12 bytes. An empty payload gives just the 8-byte header.
    std::vector<uint8_t> stream(8 + ((payload.size() + 3) & ~size_t{3}), 0);
    const uint32_t length = static_cast<uint32_t>(payload.size());
    std::memcpy(stream.data(), &type, 4);
    std::memcpy(stream.data() + 4, &length, 4);
    std::copy(payload.begin(), payload.end(), stream.begin() + 8);
    return stream;
}

// Writes each byte as two uppercase hex digits and a space, then a newline. For example, {0x01,
// 0x02} gives "01 02 \n". An empty range gives only "\n", which is what the DLTID_MAX case with no
// payload expects.
std::string Hex(const uint8_t* bytes, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        char byte[4];
        // The 4-byte buffer holds the two digits, the space and the terminator.
        std::snprintf(byte, sizeof byte, "%02X ", bytes[i]);
        text += byte;
    }
    return text + "\n";
}

class EngineChunkHandlerTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        EngineController::Config config;
        config.startInUpdateMode = true;  // a firmware chunk served by mistake would reach it
        driver->Install();                // engine commands are served
        controller = PlugController(config);
        StartLibrary();
        // Handle looks the device up by product id. Zero means it is not listed, so the tests
        // cannot go on without it.
        handle = Handle(0x1414);
        ASSERT_NE(handle, 0u);
        // The image is sized to the controller's configured image size. The firmware chunk in the
        // cases names this file.
        image = WriteImage("fw.bin", Pattern(config.imageSize));
    }

    std::shared_ptr<kve::sim::VirtualEngineDriver> driver = kve::sim::VirtualEngineDriver::Create();
    std::shared_ptr<EngineController> controller;
    uint32_t handle = 0;
    std::string image;
};

TEST_F(EngineChunkHandlerTest, WritesItsLinesAndSkipsWhatItDoesNotServe) {
    enum Call { Write, Read, Send };
    struct Case {
        Call call;
        std::vector<uint8_t> stream;
        std::string typeText;  // "0x%04X (%s)" as the title line shows it
        const char* skipped;   // the signed type word, or null when the chunk is served
    };
    // This firmware chunk goes through Read in the cases. Its type then shows with the high bit
    // set, so it is skipped rather than flashed.
    const std::vector<uint8_t> firmware =
        FirmwareChunk(DLTID_KVFWFILENAME, 0x1414, 0x1414, image);
    // The skipped text is the type word printed as a signed 32-bit number. For example, 0x80000012
    // is 2147483666, and 2147483666 − 4294967296 = −2147483630. Chunks passed through Read show
    // with the high bit set. A chunk sent with DEVICELIB_READ_FLAG already in its type is skipped
    // just the same.
    const Case cases[] = {
        {Write, Chunk(DLTID_HIDIO, {0x01, 0x02}), "0x0000 (DLTID_HIDIO)", "0"},
        {Write, Chunk(DLTID_CNXTCMD, {0xAA}), "0x0009 (DLTID_CNXTCMD)", "9"},
        {Write, Chunk(DLTID_MAX, {}), "0x0017 (DLTID_MAX)", "23"},
        {Write, Chunk(0x7FFFFFFF, {}), "0x7FFFFFFF (UNTRANSLATED TYPE)", "2147483647"},
        {Read, Chunk(DLTID_SETACTIVECPI, {1, 0, 0, 0}), "0x80000012 (UNTRANSLATED TYPE)",
         "-2147483630"},
        {Read, firmware, "0x8000000C (UNTRANSLATED TYPE)", "-2147483636"},
        {Send, Chunk(DLTID_SLEEP | DEVICELIB_READ_FLAG, {1, 0, 0, 0}),
         "0x8000000B (UNTRANSLATED TYPE)", "-2147483637"},
        // Engine commands are served: the title lines only.
        {Write, Chunk(DLTID_SETACTIVECPI, {2, 0, 0, 0}), "0x0012 (DLTID_SETACTIVECPI)", nullptr},
        {Write, Chunk(DLTID_DRIVERCMD, std::vector<uint8_t>(16, 0)),
         "0x0008 (DLTID_DRIVERCMD or DLTID_DRIVERLOGGING)", nullptr},
        {Write, Chunk(DLTID_RESTOREDRIVERDEFAULTS, {}), "0x0016 (DLTID_RESTOREDRIVERDEFAULTS)",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeText);
        // Each case works on its own copy. The length passed is the whole padded stream, not the
        // payload size.
        std::vector<uint8_t> stream = c.stream;
        const uint32_t length = static_cast<uint32_t>(stream.size());
        uint32_t result;
        std::string output;
        {
            CapturedOutput out;
            // The default branch serves the Send cases.
            switch (c.call) {
                case Write: result = DeviceLib_Write(handle, DLLIB_KVE, stream.data(), length); break;
                case Read: result = DeviceLib_Read(handle, DLLIB_KVE, stream.data(), length); break;
                default: result = DeviceLib_SendCommand(handle, DLLIB_KVE, stream.data(), length);
            }
            // Take is called inside the capture's scope, so the text is collected before the
            // capture ends.
            output = out.Take();
        }
        // Skipped chunks are not errors: every case, served or skipped, returns 0.
        EXPECT_EQ(result, 0u);
        uint32_t payloadLength;
        // The payload length is read back from the stream after the call. The expected title
        // therefore matches the stream as it stands once the handler has run.
        std::memcpy(&payloadLength, stream.data() + 4, 4);
        char size[8];
        // The payload lengths here are small, so "0x" plus four digits fits the 8-byte buffer.
        std::snprintf(size, sizeof size, "0x%04X", payloadLength);
        std::string expected = std::string(kHandlerHeader) + "Handling KVE Chunk of size " + size +
                               " and type " + c.typeText + ":\n" + Hex(stream.data() + 8, payloadLength);
        // A skipped chunk adds a second header-prefixed line after its title and dump.
        if (c.skipped)
            expected += std::string(kHandlerHeader) + "UNKNOWN CHUNK TYPE " + c.skipped + " - SKIPPING\n";
        EXPECT_EQ(output, expected);
    }
    // Nothing reached the device, no firmware operation started.
    EXPECT_TRUE(controller->Exchanges().empty());
    // None of the cases, not even the firmware chunk, produced a firmware status event.
    EXPECT_TRUE(Events().empty());
}

TEST_F(EngineChunkHandlerTest, MalformedFirmwareChunksAreRefusedBeforeAnythingIsSent) {
    std::vector<uint8_t> shortRecord = FirmwareChunk(DLTID_KVFWFILENAME, 0x1414, 0x1414, image);
    // One byte short of the 264-byte record that the direct legacy call below is given as a whole.
    const uint32_t shortLength = 263;
    std::memcpy(shortRecord.data() + 4, &shortLength, 4);
    std::vector<uint8_t> unterminated = FirmwareChunk(DLTID_KVFWFILENAMELEGACY, 0x1414, 0x1414, "");
    // The 'a' bytes fill payload offsets 8 through 263, which is up to the record's end. No
    // terminating zero is left.
    std::memset(unterminated.data() + 16, 'a', 256);
    // A served chunk in front of a malformed one is not sent either. (Read flags every chunk, and a
    // flagged chunk is never a firmware record: ChunkStreamTest covers that.)
    std::vector<uint8_t> behindAnother = Chunk(DLTID_SETACTIVECPI, {1, 0, 0, 0});
    // The malformed record now follows a served 12-byte chunk (4 payload bytes plus the header).
    behindAnother.insert(behindAnother.end(), shortRecord.begin(), shortRecord.end());

    // Each stream is refused by both Write and SendCommand with nothing printed. Not even the
    // leading served chunk's title line appears, so the whole stream is checked before any chunk
    // is handled.
    for (std::vector<uint8_t>* stream : {&shortRecord, &unterminated, &behindAnother}) {
        const uint32_t length = static_cast<uint32_t>(stream->size());
        CapturedOutput out;
        EXPECT_EQ(DeviceLib_Write(handle, DLLIB_KVE, stream->data(), length), DL_STATUS_BAD_CHUNK);
        EXPECT_EQ(DeviceLib_SendCommand(handle, DLLIB_KVE, stream->data(), length),
                  DL_STATUS_BAD_CHUNK);
        EXPECT_EQ(out.Take(), "");
    }

    // Called directly, the library refuses such a record too, without a word to the device.
    DeviceChunk chunk{};
    chunk.type = DLTID_KVFWFILENAME;
    chunk.length = shortLength;
    // The data pointers skip the 8-byte chunk header and point at the payload itself.
    chunk.data = shortRecord.data() + 8;
    EXPECT_EQ(KVECmdLib::Instance()->FlashFirmware(handle, &chunk, nullptr), KVECMD_BAD_DATA);
    chunk.length = 264;
    chunk.data = unterminated.data() + 8;
    EXPECT_EQ(KVECmdLib::Instance()->FlashFirmwareLegacy(handle, &chunk, nullptr), KVECMD_BAD_DATA);

    EXPECT_TRUE(controller->Exchanges().empty());
    EXPECT_TRUE(Events().empty());
}

}  // namespace
}  // namespace kvetest
