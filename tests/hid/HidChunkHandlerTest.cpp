// The HID chunk handler: which reports each chunk type writes and reads, the retries with their
// pauses and lines, and the diagnostic dump of every chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/BenchFixture.h"

namespace kvetest {
namespace {

using kve::sim::TransferKind;
using kve::sim::TransferOutcome;
using Outcome = TransferOutcome::Kind;

constexpr char kHeader[] =
    "*DEVICELIB* - unsigned int DeviceLib::HandleHIDCmd(unsigned int, DeviceChunk*)\n\t";
constexpr char kRetryWrite[] = "\nRETRYING HID WRITE (BEFORE READ)\n";
constexpr char kRetryRead[] = "\nRETRYING HID READ\n";

// A device that answers every output report with the same report, each data byte plus one, and
// every feature request with its own feature report (data bytes inverted).
class AnsweringDevice : public VirtualHid {
public:
    using VirtualHid::VirtualHid;
    bool OnOutputReport(const Report& report) override {
        VirtualHid::OnOutputReport(report);
        QueueInput(Answer(report));
        return true;
    }
    bool OnGetFeature(Report& report) override {
        for (size_t i = 1; i < report.size(); ++i) report[i] = static_cast<uint8_t>(~(0x20 + i));
        return true;
    }
    static Report Answer(Report report) {
        for (size_t i = 1; i < report.size(); ++i) report[i] = static_cast<uint8_t>(report[i] + 1);
        return report;
    }
};

// One chunk as a host lays it out: type word, length word, payload, padding to 4.
std::vector<uint8_t> OneChunk(uint32_t type, const Report& payload) {
    const uint32_t length = static_cast<uint32_t>(payload.size());
    std::vector<uint8_t> chunk((DEVICECHUNK_HEADER_SIZE + payload.size() + 3) & ~size_t{3});
    std::memcpy(chunk.data(), &type, 4);
    std::memcpy(chunk.data() + 4, &length, 4);
    std::copy(payload.begin(), payload.end(), chunk.begin() + DEVICECHUNK_HEADER_SIZE);
    return chunk;
}

Report PayloadOf(const std::vector<uint8_t>& chunk, size_t length) {
    return Report(chunk.begin() + DEVICECHUNK_HEADER_SIZE,
                  chunk.begin() + DEVICECHUNK_HEADER_SIZE + static_cast<std::ptrdiff_t>(length));
}

Report Request(uint8_t first) {
    Report report(33);
    report[0] = 0x01;
    for (size_t i = 1; i < report.size(); ++i) report[i] = static_cast<uint8_t>(first + i);
    return report;
}

class HidChunkHandlerTest : public BenchTest {
protected:
    void SetUp() override {
        BenchTest::SetUp();
        bench.UseVirtualTime(true);
        device = std::make_shared<AnsweringDevice>(MakeIdentity(0x1038, 0x1414, 1));
        bench.Plug(device);
        DeviceLib_Initialize();
        EXPECT_TRUE(WaitForMessageThread());
        Settle();
        DeviceInfo* list = nullptr;
        DeviceLib_GetDevices(&list);
        EXPECT_NE(list, nullptr);
        for (DeviceInfo* d = list; d != nullptr; d = d->next) handle = d->handle;  // the newest
        DeviceLib_FreeDevices(list);
        // The file is opened by the first transfer; open it now so outputs hold the chunk's lines only.
        Report warmUp = Request(0);
        EXPECT_EQ(HidWrite(DLTID_HIDIO, warmUp), 0u);
        device->ClearRecords();
        device->ClearInput();
    }

    uint32_t HidWrite(uint32_t type, Report& payload) { return Run(false, type, payload); }
    uint32_t HidRead(uint32_t type, Report& payload) { return Run(true, type, payload); }

    // Sends one chunk; the payload is updated from the buffer afterwards.
    uint32_t Run(bool read, uint32_t type, Report& payload) {
        std::vector<uint8_t> chunk = OneChunk(type, payload);
        const uint32_t length = static_cast<uint32_t>(chunk.size());
        const uint32_t status = read ? DeviceLib_Read(handle, DLLIB_HID, chunk.data(), length)
                                     : DeviceLib_Write(handle, DLLIB_HID, chunk.data(), length);
        payload = PayloadOf(chunk, payload.size());
        return status;
    }

    std::shared_ptr<AnsweringDevice> device;
    uint32_t handle = 0;
};

// The lines written before any work: header, title with the payload length and the whole type
// word, then every payload byte.
std::string Dump(uint32_t typeWord, const Report& payload) {
    char title[96];
    std::snprintf(title, sizeof title, "Handling HID Chunk of size 0x%04X and type 0x%04X:\n",
                  static_cast<unsigned>(payload.size()), typeWord);
    std::string text = std::string(kHeader) + title;
    for (uint8_t byte : payload) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", byte);
        text += hex;
    }
    return text + "\n";
}

TEST_F(HidChunkHandlerTest, EachChunkIsDumpedWithItsTitleAndBytes) {
    {
        // A read-only chunk written does nothing but its dump, whatever its length.
        Report payload = {0x01, 0xAB, 0x00, 0x7F, 0xFF};
        CapturedOutput output;
        EXPECT_EQ(HidWrite(DLTID_HIDREADONLY, payload), 0u);
        EXPECT_EQ(output.Take(), std::string(kHeader) +
                                     "Handling HID Chunk of size 0x0005 and type 0x000A:\n"
                                     "01 AB 00 7F FF \n");
        EXPECT_EQ(device->Stats(TransferKind::InterruptRead).started, 0u);
        EXPECT_EQ(device->Stats(TransferKind::InterruptWrite).started, 1u);  // the warm-up
    }
    {
        Report payload = Request(0x10);
        const Report sent = payload;
        device->QueueInput(Request(0x50));
        CapturedOutput output;
        EXPECT_EQ(HidRead(DLTID_HIDREADONLY, payload), 0u);
        EXPECT_EQ(output.Take(), Dump(0x8000000A, sent));
    }
}

// What each chunk type writes and reads, through Write (no read flag) and Read (read flag).
TEST_F(HidChunkHandlerTest, ChunkTypesMapOntoReportKinds) {
    struct Case {
        const char* name;
        uint32_t type;
        bool read;
        unsigned outputs;       // interrupt output reports the device received
        unsigned featureSets;
        unsigned interruptReads;
        unsigned featureGets;
        unsigned inputGets;     // input reports over the control pipe
    } cases[] = {
        {"io, write", DLTID_HIDIO, false, 1, 0, 0, 0, 0},
        {"io, read", DLTID_HIDIO, true, 1, 0, 1, 0, 0},
        {"other type, read", DLTID_CNXTCMD, true, 1, 0, 1, 0, 0},
        {"feature, write", DLTID_HIDFEATURE, false, 0, 1, 0, 0, 0},
        {"feature, read", DLTID_HIDFEATURE, true, 0, 1, 0, 1, 0},
        {"io now, write", DLTID_HIDIONOW, false, 1, 0, 0, 0, 0},
        {"io now, read", DLTID_HIDIONOW, true, 1, 0, 0, 0, 1},
        {"read only, read", DLTID_HIDREADONLY, true, 0, 0, 1, 0, 0},
        {"read only, write", DLTID_HIDREADONLY, false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->ClearRecords();
        device->ClearInput();
        const Report request = Request(0x30);
        if (c.type == DLTID_HIDREADONLY) device->QueueInput(Request(0x60));
        auto stats = [&](TransferKind kind) { return device->Stats(kind).started; };
        const unsigned reads = stats(TransferKind::InterruptRead);
        const unsigned featureGets = stats(TransferKind::GetFeature);
        const unsigned inputGets = stats(TransferKind::GetInputReport);

        Report payload = request;
        EXPECT_EQ(c.read ? HidRead(c.type, payload) : HidWrite(c.type, payload), 0u);

        EXPECT_EQ(device->OutputReports().size(), c.outputs);
        for (const Report& sent : device->OutputReports()) EXPECT_EQ(sent, request);
        EXPECT_EQ(device->FeatureWrites().size(), c.featureSets);
        EXPECT_EQ(stats(TransferKind::InterruptRead) - reads, c.interruptReads);
        EXPECT_EQ(stats(TransferKind::GetFeature) - featureGets, c.featureGets);
        EXPECT_EQ(stats(TransferKind::GetInputReport) - inputGets, c.inputGets);

        // A read leaves the device's answer in the caller's buffer; a write leaves it as it was.
        Report expected = request;
        if (c.type == DLTID_HIDREADONLY && c.read) {
            expected = Request(0x60);
        } else if (c.type == DLTID_HIDFEATURE && c.read) {
            for (size_t i = 1; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(~(0x20 + i));
        } else if (c.read) {
            expected = AnsweringDevice::Answer(request);
        }
        EXPECT_EQ(payload, expected);
    }
}

// Writes are tried up to 16 times and reads up to 5, 250 ms apart, each failure followed by its
// line; a failing write never reaches the read.
TEST_F(HidChunkHandlerTest, RetriesPausesAndLines) {
    const TransferOutcome fail = TransferOutcome::Of(Outcome::Fail);
    struct Case {
        const char* name;
        unsigned writeFailures;  // 16 and more: every attempt
        unsigned readFailures;
        bool read;
        uint32_t status;
        size_t writeLines;
        size_t readLines;
        unsigned readsStarted;
    } cases[] = {
        {"write fails three times", 3, 0, true, 0, 3, 0, 1},
        {"write always fails", 20, 0, true, 0x3F17FA11u, 16, 0, 0},
        {"read fails twice", 0, 2, true, 0, 0, 2, 3},
        {"read always fails", 0, 9, true, 0xFEADFA11u, 0, 5, 5},
        {"write always fails, no read asked", 20, 0, false, 0x3F17FA11u, 16, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->ClearScripts();
        device->Script(TransferKind::InterruptWrite, fail, c.writeFailures);
        device->Script(TransferKind::InterruptRead, fail, c.readFailures);
        const unsigned writes = device->Stats(TransferKind::InterruptWrite).started;
        const unsigned reads = device->Stats(TransferKind::InterruptRead).started;
        Report payload = Request(0x40);
        const uint32_t start = bench.Now();
        CapturedOutput output;
        EXPECT_EQ(c.read ? HidRead(DLTID_HIDIO, payload) : HidWrite(DLTID_HIDIO, payload), c.status);
        std::string expected = Dump(c.read ? 0x80000000u : 0u, Request(0x40));
        for (size_t i = 0; i < c.writeLines; ++i) expected += kRetryWrite;
        for (size_t i = 0; i < c.readLines; ++i) expected += kRetryRead;
        EXPECT_EQ(output.Take(), expected);
        EXPECT_EQ(bench.Now() - start, 250u * (c.writeLines + c.readLines));
        EXPECT_EQ(device->Stats(TransferKind::InterruptWrite).started - writes,
                  std::min(c.writeFailures + 1, 16u));
        EXPECT_EQ(device->Stats(TransferKind::InterruptRead).started - reads, c.readsStarted);
    }
    // A handle that no device has: the sixteen attempts run and the HID layer's status comes back.
    device->ClearScripts();
    Report payload = Request(0x40);
    CapturedOutput output;
    const uint32_t start = bench.Now();
    std::vector<uint8_t> chunk = OneChunk(DLTID_HIDIO, payload);
    EXPECT_EQ(DeviceLib_Read(handle + 50, DLLIB_HID, chunk.data(), static_cast<uint32_t>(chunk.size())),
              0xDEADBEEFu);
    const std::string text = output.Take();
    EXPECT_EQ(Occurrences(text, kRetryWrite), 16u);
    EXPECT_EQ(Occurrences(text, kRetryRead), 0u);
    EXPECT_EQ(bench.Now() - start, 4000u);
}

}  // namespace
}  // namespace kvetest
