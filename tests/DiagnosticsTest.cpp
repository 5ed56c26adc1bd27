// The diagnostics writer: the exact text of each kind of message (formatted as the C library
// formats it), the flush after each, each message one write, and nothing formatted or written while
// standard output is the null device or closed, with a later redirection noticed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "devicelib/Diagnostics.h"
#include "platform/StandardOutput.h"
#include "support/BenchFixture.h"

#if defined(_WIN32)
constexpr char kNullDevice[] = "NUL";
constexpr int kBinary = O_BINARY;
#else
#include <sys/socket.h>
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
    // Takes the descriptor over.
    void ToDescriptor(int descriptor) { Point(descriptor); }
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

// Messages written by several threads at once reach the file whole.
TEST(DiagnosticsTest, MessagesOfThreadsWritingAtOnceNeverMix) {
    constexpr int kThreads = 4;
    constexpr int kMessages = 50;
    std::vector<std::vector<unsigned char>> payloads;
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        payloads.push_back(std::vector<unsigned char>(300, static_cast<unsigned char>(0x11 * (t + 1))));
        expected.push_back("*DEVICELIB* - void T()\n\tthread " + std::to_string(t) + "\n" + Hex(payloads.back()));
    }
    std::string text;
    {
        StandardOutputSwitch output;
        output.ToFile();
        ASSERT_TRUE(DiscardedBecomes(false));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kMessages; ++i)
                    Diagnostics::Dump("void T()", payloads[t].data(), payloads[t].size(), "thread %d\n", t);
            });
        for (std::thread& thread : threads) thread.join();
        text = output.FileText();
    }
    std::vector<int> counts(kThreads, 0);
    size_t at = 0;
    while (at < text.size()) {
        int which = -1;
        for (int t = 0; t < kThreads && which < 0; ++t)
            if (text.compare(at, expected[t].size(), expected[t]) == 0) which = t;
        ASSERT_GE(which, 0) << "no whole message at offset " << at << " of " << text.size();
        ++counts[which];
        at += expected[which].size();
    }
    EXPECT_EQ(counts, std::vector<int>(kThreads, kMessages));
}

// Messages are formatted as the C library formats them, whether the writer formats the conversions
// itself or leaves them to the C library.
#define EXPECT_FORMATTED_AS_BY_C_LIBRARY(...)                                        \
    do {                                                                             \
        char formatted[512];                                                         \
        const int n = std::snprintf(formatted, sizeof formatted, __VA_ARGS__);      \
        ASSERT_GE(n, 0);                                                             \
        EXPECT_EQ(Diagnostics::Format(__VA_ARGS__), std::string(formatted, static_cast<size_t>(n))) \
            << #__VA_ARGS__;                                                         \
    } while (0)

TEST(DiagnosticsTest, FormatsAsTheCLibrary) {
    // Integers at their limits, with every length modifier.
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("%d|%i|%u|%d|%d|%u", 0, -1, 0u, INT_MIN, INT_MAX, UINT_MAX);
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("%hhd %hhu %hd %hu %hhx", static_cast<signed char>(-100),
                                     static_cast<unsigned char>(200), static_cast<short>(-30000),
                                     static_cast<unsigned short>(60000), static_cast<unsigned char>(0xAB));
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("%ld %lu %lld %llu %llx", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX,
                                     0x8000000000000001ull);
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("%zu %zd %zX %jd %ju %td", SIZE_MAX,
                                     static_cast<std::make_signed_t<size_t>>(-5), size_t{0xBEEF},
                                     INTMAX_MIN, UINTMAX_MAX, static_cast<ptrdiff_t>(-7));
    // Widths, zeros and left alignment, with a sign and with fields wider than the width.
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("[%5d][%-5d][%05d][%-7d][%3d][%01d]", -42, -42, -42, -42, 12345, 0);
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("%x %X %04X %08x %02X %2X %-4x|", 0u, 0xABCDEFu, 0x1Fu, 0xFFFFFFFEu, 5u,
                                     0x123u, 0xAu);
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("[%s][%10s][%-10s][%3s][%s]", "abc", "abc", "abc", "abcdef", "");
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("[%c][%3c][%-3c][%c]", 'A', 'B', 'C', 0);
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("100%% done, %d%%%s", 7, "!");
    // The movement record, the message of every mouse report.
    EXPECT_FORMATTED_AS_BY_C_LIBRARY(
        "\nMouse: usFlags=%04X \t\n ulButtons=%04X \t\n usButtonFlags=%04X \t\n usButtonData=%04X \t\n "
        "ulRawButtons=%04X \t\n lLastX=%04X \t\n lLastY=%04X \t\n",
        0u, 1u, 0x400u, 0xFF88u, 0u, 3u, 0xFFFFFFFEu);
    // What the writer leaves to the C library: other flags, precisions, '*', other conversions,
    // wide arguments and a null string.
    const char* volatile none = nullptr;
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("%+d % d %#x %#o %o %.3d %5.2s %*d %-*d|", 5, 5, 255u, 8u, 8u, 7, "abcdef", 4, 1,
                                     3, 2);
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("%f %e %g %p", 3.25, 1e10, 0.5, static_cast<const void*>("p"));
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("%ls %lc|%s|", L"wide", static_cast<wint_t>(L'w'), none);
    EXPECT_FORMATTED_AS_BY_C_LIBRARY("after the C library: %d %s %04X", -1, "x", 0xAu);
}

#if !defined(_WIN32)
// A socket that keeps the boundaries of writes shows each message arriving as one write, after what
// the C library's stream held from before it.
TEST(DiagnosticsTest, EachMessageIsOneWriteAfterWhatTheStreamHeld) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    const std::vector<unsigned char> large = Counting(20000);  // past the stream's own buffer
    const std::string pending = "written through the stream before ";
    const std::string dump = "*DEVICELIB* - void G()\n\t20000 bytes:\n" + Hex(large);
    const std::string report = "*DEVICELIB* - void F()\n\tnext\n";
    bool read = false;
    {
        StandardOutputSwitch output;
        output.ToDescriptor(pair[0]);
        read = DiscardedBecomes(false);
        std::fputs(pending.c_str(), stdout);
        Diagnostics::Dump("void G()", large.data(), large.size(), "%u bytes:\n", 20000u);
        Diagnostics::Report("void F()", "%s\n", "next");
    }
    std::vector<std::string> records;
    std::vector<char> record(1 << 17);
    ssize_t n = 0;
    while ((n = recv(pair[1], record.data(), record.size(), MSG_DONTWAIT)) > 0)
        records.emplace_back(record.data(), static_cast<size_t>(n));
    close(pair[1]);
    EXPECT_TRUE(read);
    // The sizes of the writes: the messages' are the last two (the stream's text may have taken
    // more than one).
    std::vector<size_t> sizes;
    std::string all;
    for (const std::string& r : records) {
        sizes.push_back(r.size());
        all += r;
    }
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_EQ(std::vector<size_t>(sizes.end() - 2, sizes.end()), (std::vector<size_t>{dump.size(), report.size()}));
    EXPECT_TRUE(all == pending + dump + report) << "the text differs from what was written, in that order";
}
#endif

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
