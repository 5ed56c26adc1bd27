#pragma once
// The control request of the engine driver's character device (/dev/kvengine): one ioctl carries
// the control code, the input buffer and the output buffer, and the driver writes back how many
// bytes it put in the output buffer.
#include <linux/ioctl.h>
#include <linux/types.h>

struct kvengine_control {
    __u32 code;
    __u32 input_length;
    __u32 output_length;
    __u32 bytes_returned;  // written by the driver
    __u64 input;           // user address of the input buffer
    __u64 output;          // user address of the output buffer
};

#define KVENGINE_IOCTL_CONTROL _IOWR('K', 0x01, struct kvengine_control)
#define KVENGINE_DEVICE_PATH "/dev/kvengine"
