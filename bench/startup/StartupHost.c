/* The smallest host of the library: the library is loaded (its static objects made) and the
 * program ends before DeviceLib_Initialize. With the argument "peak" it first writes its peak
 * resident memory in kB (VmHWM: this program's own, whatever the process ran before it). */
#include <kvedevice/DeviceLib.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc > 2) return (int)DeviceLib_Initialize(); /* keeps the library a needed one */
    if (argc == 2 && strcmp(argv[1], "peak") == 0) {
        char line[256];
        FILE* status = fopen("/proc/self/status", "r");
        if (status == NULL) return 1;
        while (fgets(line, sizeof line, status) != NULL)
            if (strncmp(line, "VmHWM:", 6) == 0) fputs(line + 6, stdout);
        fclose(status);
    }
    return 0;
}
