/* A plain C host: compiles against the public header and links against the library. */
#include <kvedevice/DeviceLib.h>
#include <kvedevice/Sequencer.h>

#include <stdio.h>

static unsigned connections = 0;

static void on_connection(DeviceInfo* device, void* event) {
    (void)device;
    /* Counts only events whose first 32-bit value is 1. */
    if (*(uint32_t*)event == 1) ++connections;
}

int main(void) {
    DeviceInfo* list = NULL;
    unsigned count = 0;
    DeviceInfo* d;
    if (DeviceLib_Initialize() != 0) return 1;
    if (DeviceLib_GetDevices(&list) != 0) return 2;
    /* The device list is a singly linked chain ended by NULL. */
    for (d = list; d != NULL; d = d->next) ++count;
    if (DeviceLib_FreeDevices(list) != 0) return 3;
    if (DeviceLib_SetCallback(DLCB_CONNECTION, on_connection) != 0) return 4;
    /* Requires setting the callback to have already reported each listed interface as a
       connection, before it returns. */
    if (connections != count) return 5;
    printf("c_host: %u interface(s), DeviceInfo is %u bytes\n", count, (unsigned)sizeof(DeviceInfo));
    /* Exit code 6 when no interface is listed. */
    return count > 0 ? 0 : 6;
}
