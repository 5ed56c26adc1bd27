/* A plain C host on the null build of the library (a backend that supports nothing): it starts,
 * lists no interface, hears of none, and the process ends without waiting on the library. */
#include <kvedevice/DeviceLib.h>

#include <stdio.h>

static unsigned connections = 0;

static void on_connection(DeviceInfo* device, void* event) {
    (void)device;
    (void)event;
    ++connections;
}

int main(void) {
    DeviceInfo* list = (DeviceInfo*)&connections; /* overwritten with null */
    if (DeviceLib_Initialize() != 0) return 1;
    if (DeviceLib_Initialize() != 0) return 2;
    if (DeviceLib_GetDevices(&list) != 0 || list != NULL) return 3;
    if (DeviceLib_FreeDevices(list) != 0) return 4;
    if (DeviceLib_SetCallback(DLCB_CONNECTION, on_connection) != 0) return 5;
    if (connections != 0) return 6;
    printf("null_host: no interfaces\n");
    return 0;
}
