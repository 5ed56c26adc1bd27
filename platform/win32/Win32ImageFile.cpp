// Image files on Windows. The UTF-8 path becomes the system's UTF-16 at the open and nowhere else.
// A directory does not open without backup semantics; whatever else opens (a pipe, a console, a
// device) is refused unless the system calls it a disk file.
#include <algorithm>
#include <string>
#include <system_error>

#include "Win32Api.h"
#include "platform/ImageFile.h"
#include "platform/common/SystemFailureRecord.h"

namespace kve::platform {

namespace {

void RecordLastError(const char* call) {
    const DWORD error = GetLastError();
    RecordSystemFailure(call, static_cast<int>(error), std::system_category().message(static_cast<int>(error)));
}

class FileHandle {
public:
    explicit FileHandle(HANDLE opened) : file(opened) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    HANDLE Get() const { return file; }

private:
    HANDLE file;
};

// The UTF-8 path in the system's UTF-16; empty when it is not valid UTF-8 (the failure recorded).
std::wstring Wide(std::string_view path) {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                          nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units <= 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                          wide.data(), units) != units) {
        RecordLastError("MultiByteToWideChar");
        return {};
    }
    return wide;
}

ImageFileRead TooLarge(uint64_t maxBytes) {
    RecordSystemFailure("ReadFile", 0, "larger than " + std::to_string(maxBytes) + " bytes");
    return ImageFileRead::TooLarge;
}

}  // namespace

ImageFileRead ReadImageFile(std::string_view path, uint64_t maxBytes, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        RecordSystemFailure("CreateFileW", ERROR_FILE_NOT_FOUND, "no file name");
        return ImageFileRead::Refused;
    }
    const std::wstring wide = Wide(path);
    if (wide.empty()) return ImageFileRead::Refused;
    const FileHandle file(CreateFileW(wide.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        RecordLastError("CreateFileW");
        return ImageFileRead::Refused;
    }
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
        RecordSystemFailure("GetFileType", 0, "not a regular file");
        return ImageFileRead::Refused;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size)) {
        RecordLastError("GetFileSizeEx");
        return ImageFileRead::Refused;
    }
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > maxBytes) return TooLarge(maxBytes);
    // One byte more than the size, to see a file that grew since.
    bytes.resize(static_cast<size_t>(size.QuadPart) + 1);
    size_t filled = 0;
    while (filled < bytes.size()) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - filled, 1u << 20));
        DWORD got = 0;
        if (!ReadFile(file.Get(), bytes.data() + filled, want, &got, nullptr)) {
            RecordLastError("ReadFile");
            bytes.clear();
            return ImageFileRead::Refused;
        }
        if (got == 0) break;
        filled += got;
    }
    if (filled == bytes.size()) {
        RecordSystemFailure("ReadFile", 0, "the file grew while it was read");
        bytes.clear();
        return ImageFileRead::Refused;
    }
    bytes.resize(filled);
    return ImageFileRead::Read;
}

}  // namespace kve::platform
