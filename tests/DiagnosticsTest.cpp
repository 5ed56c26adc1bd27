// The diagnostics writer: the exact text of each kind of message, the flush after each, and nothing
// formatted or written while standard output is the null device or closed, with a later
// redirection noticed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devicelib/Diagnostics.h"
#include "platform/StandardOutput.h"
#include "support/BenchFixture.h"

#if defined(_WIN32)
constexpr char kNullDevice[] = "NUL";
constexpr int kBinary = O_BINARY;
#else
constexpr char kNullDevice[] = "/dev/null";
constexpr int kBinary = 0;
#endif

namespace kvetest {
namespace {

using kve::Diagnostics;

// Descriptor 1 pointed elsewhere while the object lives (a file, the null device, or closed), then
// restored. Nothing here flushes standard output except on the way in and out.
class StandardOutputSwitch {
public:
    StandardOutputSwitch() {
        std::fflush(stdout);
        saved = dup(1);
    }
    ~StandardOutputSwitch() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::clearerr(stdout);
        if (!file.empty()) std::filesystem::remove(file);
    }
    void ToFile() {
        if (file.empty())
            file = (std::filesystem::temp_directory_path() /
                    ("kve-diagnostics-" + std::to_string(getpid()) + ".txt"))
                       .string();
        Point(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kBinary, 0600));
    }
    void ToNullDevice() { Point(open(kNullDevice, O_WRONLY | kBinary)); }
    void Close() {
        std::fflush(stdout);
        close(1);
    }
    // What reached the file so far, read beside the library's stream (no flush of ours).
    std::string FileText() const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void Point(int descriptor) {
        std::fflush(stdout);
        dup2(descriptor, 1);
        close(descriptor);
    }
    int saved = -1;
    std::string file;
};

// The library asks the system again once its last answer is a millisecond old.
bool DiscardedBecomes(bool expected) {
    return Eventually([&] { return kve::platform::StandardOutputDiscarded() == expected; });
}

std::string Hex(const std::vector<unsigned char>& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        char two[4];
        std::snprintf(two, sizeof two, "%02X ", byte);
        text += two;
    }
    return text + "\n";
}

std::vector<unsigned char> Counting(size_t length) {
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    return bytes;
}

TEST(DiagnosticsTest, EachMessageReachesAFileWholeAndFlushed) {
    const std::string longName(700, 'n');  // longer than the first formatting pass takes
    const std::vector<unsigned char> small = {0x00, 0x0F, 0xA5, 0xFF};
    const std::vector<unsigned char> large = Counting(30000);  // a dump past the buffer kept
    struct Case {
        const char* what;
        std::function<void()> write;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"report", [] { Diagnostics::Report("void F()", "value %d of %s\n", -3, "x"); },
         "*DEVICELIB* - void F()\n\tvalue -3 of x\n"},
        {"long report", [&] { Diagnostics::Report("void F()", "%s\n", longName.c_str()); },
         "*DEVICELIB* - void F()\n\t" + longName + "\n"},
        {"print", [] { Diagnostics::Print("HID: %d - Up/Down: %d \n", 4, 1); }, "HID: 4 - Up/Down: 1 \n"},
        {"write", [] { Diagnostics::Write("\nRETRYING HID READ\n"); }, "\nRETRYING HID READ\n"},
        {"dump", [&] { Diagnostics::Dump("void G()", small.data(), small.size(), "%u bytes:\n", 4u); },
         "*DEVICELIB* - void G()\n\t4 bytes:\n00 0F A5 FF \n"},
        {"empty dump", [] { Diagnostics::Dump("void G()", nullptr, 0, "%u bytes:\n", 0u); },
         "*DEVICELIB* - void G()\n\t0 bytes:\n\n"},
        {"large dump", [&] { Diagnostics::Dump("void G()", large.data(), large.size(), "big\n"); },
         "*DEVICELIB* - void G()\n\tbig\n" + Hex(large)},
        {"after a large dump", [&] { Diagnostics::Dump("void G()", small.data(), 2, "%s\n", "again"); },
         "*DEVICELIB* - void G()\n\tagain\n00 0F \n"},
    };
    std::vector<std::string> seen;
    {
        StandardOutputSwitch output;
        output.ToFile();
        for (const Case& c : cases) {
            c.write();
            seen.push_back(output.FileText());
        }
    }
    std::string all;
    for (size_t i = 0; i < cases.size(); ++i) {
        all += cases[i].expected;
        EXPECT_EQ(seen[i], all) << "after the " << cases[i].what << " message";
    }
}

class DiagnosticsOnTheBench : public BenchTest {
protected:
    void SetUp() override {
        BenchTest::SetUp();
        bench.UseVirtualTime(true);
        Plug(MakeIdentity(0x1038, 0x1414, 1));
        DeviceLib_Initialize();
        EXPECT_TRUE(WaitForMessageThread());
        Settle();
        DeviceInfo* list = nullptr;
        DeviceLib_GetDevices(&list);
        ASSERT_NE(list, nullptr);
        handle = list->handle;
        DeviceLib_FreeDevices(list);
        // The first transfer opens the file (with lines of its own): open it now.
        EXPECT_EQ(WriteChunk(), 0u);
    }

    uint32_t WriteChunk() {
        std::vector<uint8_t> chunk(DEVICECHUNK_HEADER_SIZE + 36, 0);
        const uint32_t type = DLTID_HIDIO;
        const uint32_t length = 33;
        std::memcpy(chunk.data(), &type, 4);
        std::memcpy(chunk.data() + 4, &length, 4);
        for (uint32_t i = 0; i < length; ++i) chunk[DEVICECHUNK_HEADER_SIZE + i] = static_cast<uint8_t>(i * 5);
        return DeviceLib_Write(handle, DLLIB_HID, chunk.data(), static_cast<uint32_t>(chunk.size()));
    }

    uint32_t handle = 0;
};

constexpr char kChunkLines[] =
    "*DEVICELIB* - unsigned int DeviceLib::HandleHIDCmd(unsigned int, DeviceChunk*)\n\t"
    "Handling HID Chunk of size 0x0021 and type 0x0000:\n"
    "00 05 0A 0F 14 19 1E 23 28 2D 32 37 3C 41 46 4B 50 55 5A 5F 64 69 6E 73 78 7D 82 87 8C 91 96 9B A0 \n";

TEST_F(DiagnosticsOnTheBench, AChunkIsSkippedOnTheNullDeviceAndWrittenOnceOutputGoesToAFileAgain) {
    bool readAtFirst = false, discarded = false, readAgain = false;
    uint32_t first = 1, unread = 1, second = 1;
    std::string afterFirst, afterSecond;
    {
        StandardOutputSwitch output;
        output.ToFile();
        readAtFirst = DiscardedBecomes(false);
        first = WriteChunk();
        afterFirst = output.FileText();

        output.ToNullDevice();
        discarded = DiscardedBecomes(true);
        unread = WriteChunk();

        output.ToFile();  // the file starts again, empty
        readAgain = DiscardedBecomes(false);
        second = WriteChunk();
        afterSecond = output.FileText();
    }
    EXPECT_TRUE(readAtFirst);
    EXPECT_TRUE(discarded);
    EXPECT_TRUE(readAgain);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(unread, 0u);  // the report still goes to the device
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(afterFirst, kChunkLines);
    EXPECT_EQ(afterSecond, kChunkLines);
}

TEST_F(DiagnosticsOnTheBench, NothingIsWrittenToAClosedStandardOutput) {
    bool discarded = false, streamFailed = true;
    uint32_t status = 1;
    {
        StandardOutputSwitch output;
        output.Close();
        std::clearerr(stdout);
        discarded = DiscardedBecomes(true);
        status = WriteChunk();
        Diagnostics::Report("void F()", "%s\n", "unread");
        // A write to the closed descriptor would have failed and marked the stream.
        streamFailed = std::ferror(stdout) != 0;
    }
    EXPECT_TRUE(discarded);
    EXPECT_EQ(status, 0u);
    EXPECT_FALSE(streamFailed);
}

}  // namespace
}  // namespace kvetest
