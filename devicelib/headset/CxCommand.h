#pragma once
// The CX20805's command message, its module identifiers, the command numbers the library sends and
// the error codes of the headset chip's operations.
#include <cstdint>

// One command or response: fifteen little-endian 32-bit words.
struct CxCommand {
    uint32_t num_32b_words : 16;  // payload words that mean something; negative in a response: a device error
    uint32_t command_id : 15;
    uint32_t reply : 1;           // 0 in a command, 1 in the device's response
    uint32_t app_module_id;
    uint32_t payload[13];
};
static_assert(sizeof(CxCommand) == 60, "a command is fifteen words");

constexpr uint32_t CX_COMMAND_BYTES = 60;
constexpr uint32_t CX_PAYLOAD_WORDS = 13;
// A command travels in a 62-byte report: report id 1, a zero byte, the 60 bytes.
constexpr uint32_t CX_REPORT_BYTES = 62;
constexpr uint8_t CX_REPORT_ID = 1;

// A module identifier packed from its four characters.
constexpr uint32_t CxModuleId(const char (&name)[5]) {
    return (static_cast<uint32_t>(name[0] - 0x20) << 8) | (static_cast<uint32_t>(name[1] - 0x20) << 14) |
           (static_cast<uint32_t>(name[2] - 0x20) << 20) | (static_cast<uint32_t>(name[3] - 0x20) << 26);
}
constexpr uint32_t CX_MODULE_CTRL = CxModuleId("CTRL");
static_assert(CX_MODULE_CTRL == 0xB32D2300u, "the control module");

// Adding CX_DIRECTION_READ to a memory command selects the direction from device to host.
constexpr uint32_t CX_DIRECTION_READ = 256;
enum CX_COMMAND_ID : uint32_t {
    CX_CMD_PROBE = 8,
    CX_CMD_MEMORY_ID = 11,
    CX_CMD_BUFFER = 12,
    CX_CMD_BUFFER_DATA = 13,
    CX_CMD_BUFFER_COPY = 14,
    CX_CMD_ERASE_BLOCK = 15,
    CX_CMD_WRITE_PROTECT = 16,
};

// Device errors that carry a meaning for the host.
constexpr int32_t CX_DEVICE_ERROR_NO_ARGUMENTS = -1058;   // a known command sent without its arguments
constexpr int32_t CX_DEVICE_ERROR_BUFFER_REFUSED = -1049; // no transfer buffer of the size asked for

// Results of the chip's operations; 0 is success.
enum CX_ERROR : uint32_t {
    CX_OK = 0,
    CX_ERR_CANCELLED = 1,
    CX_ERR_NO_MEMORY = 4,
    CX_ERR_NOT_SUPPORTED = 10,
    CX_ERR_INVALID_ARG = 11,
    CX_ERR_NULL_BUFFER = 15,
    CX_ERR_ZERO_SIZE = 16,
    CX_ERR_BUFFER_TOO_SMALL = 17,
    CX_ERR_READ_FAILED = 20,
    CX_ERR_WRITE_FAILED = 21,
    CX_ERR_FILE_OPEN = 22,
    CX_ERR_FILE_READ = 23,
    CX_ERR_BAD_IMAGE = 24,  // the image breaks the layout rules of its format
    CX_ERR_FILE_CLOSE = 25,
    CX_ERR_BAD_SIZE = 27,
    CX_ERR_VERIFY_MISMATCH = 31,
    CX_ERR_DEVICE = 42,
    CX_ERR_NO_UPGRADE_PATH = 44,
};
