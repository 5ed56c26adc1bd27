// Firmware image files on a system the library knows nothing of: no file can be told to be a
// regular file without blocking, so none is read.
#include "platform/ImageFile.h"
#include "platform/common/SystemFailureRecord.h"

namespace kve::platform {

ImageFileRead ReadImageFile(std::string_view, uint64_t, std::vector<uint8_t>& bytes) {
    bytes.clear();
    RecordSystemFailure("ReadImageFile", 0, "not supported on this system");
    return ImageFileRead::Refused;
}

}  // namespace kve::platform
