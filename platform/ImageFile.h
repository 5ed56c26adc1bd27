#pragma once
// Firmware image files, read whole into memory in one go. Only a regular file is read: a FIFO, a
// device node, a socket or a directory is refused without waiting for it (a FIFO without a writer
// would hold the reader for ever), and so is a file larger than the caller's bound. A refusal
// records its cause for the calling thread (platform/Failure.h).
#include <cstdint>
#include <string_view>
#include <vector>

namespace kve::platform {

enum class ImageFileRead {
    Read,      // the bytes are the whole file
    Refused,   // missing, unreadable, or not a regular file
    TooLarge,  // a regular file of more than the bound's bytes
};

// Reads the regular file at `path` (UTF-8, as the host gave it) into `bytes` when it holds at most
// `maxBytes` bytes; `bytes` is empty unless the answer is Read.
[[nodiscard]] ImageFileRead ReadImageFile(std::string_view path, uint64_t maxBytes, std::vector<uint8_t>& bytes);

}  // namespace kve::platform
