// Firmware image files read whole through the platform: a regular file up to the bound is read, and
// everything else is refused at once with its cause recorded, a FIFO without a writer and a device
// that never ends included.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>  // mkfifo
#endif

#include "platform/Failure.h"
#include "platform/ImageFile.h"

namespace kvetest {
namespace {

using kve::platform::ImageFileRead;
using kve::platform::ReadImageFile;

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory = std::filesystem::temp_directory_path() /
                    ("kve-image-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const auto path = directory / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    std::filesystem::path directory;
};

TEST_F(ImageFileTest, ReadsARegularFileUpToTheBound) {
    const std::vector<uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
    const std::string path = Write("image.bin", bytes);
    std::vector<uint8_t> read{9};
    EXPECT_EQ(ReadImageFile(path, 8, read), ImageFileRead::Read);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(ReadImageFile(Write("empty.bin", {}), 8, read), ImageFileRead::Read);
    EXPECT_TRUE(read.empty());

    EXPECT_EQ(ReadImageFile(path, 7, read), ImageFileRead::TooLarge);
    EXPECT_TRUE(read.empty());
    EXPECT_NE(kve::platform::Describe(kve::platform::LastSystemFailure()).find("larger than 7 bytes"),
              std::string::npos);
}

// Each refusal comes at once and names its cause on the reading thread; a reader that waited for
// a FIFO's writer or for the end of a device would hold the test until its limit.
TEST_F(ImageFileTest, RefusesWhatIsNotARegularFile) {
    struct Case {
        const char* what;
        std::string path;
        const char* cause;  // a part of the recorded cause
    };
    std::vector<Case> cases = {
        {"missing", (directory / "absent.bin").string(), ""},
        {"empty path", "", "no file name"},
        {"NUL inside the path", Write("image.bin", {1}) + std::string(1, '\0') + "x", "no file name"},
#if defined(_WIN32)
        {"directory", directory.string(), "CreateFileW"},
#else
        {"directory", directory.string(), "a directory"},
        {"FIFO", (directory / "fifo").string(), "a FIFO"},
        {"endless device", "/dev/zero", "a character device"},
#endif
    };
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo(cases[4].path.c_str(), 0600), 0);
#endif
    for (const Case& c : cases) {
        std::vector<uint8_t> read{9};
        auto reading = std::async(std::launch::async, [&] {
            const ImageFileRead result = ReadImageFile(c.path, 1 << 20, read);
            return std::make_pair(result, kve::platform::Describe(kve::platform::LastSystemFailure()));
        });
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.what;
        const auto [result, cause] = reading.get();
        EXPECT_EQ(result, ImageFileRead::Refused) << c.what;
        EXPECT_TRUE(read.empty()) << c.what;
        EXPECT_NE(cause.find(c.cause), std::string::npos) << c.what << ": " << cause;
        EXPECT_NE(cause, "unknown failure") << c.what;
    }
}

}  // namespace
}  // namespace kvetest
