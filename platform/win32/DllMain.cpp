// The entry point of KVEdevice.dll: loading and unloading do nothing of their own (the library's
// work starts with DeviceLib_Initialize).
#include "Win32Api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
