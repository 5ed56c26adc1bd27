/* A host built with another toolchain's conventions (clang for the MSVC target, lld-link, no C
   runtime), linked against the installed MSVC import library KVEdevice.lib: it starts the library
   through its C interface and ends with status 42 when that succeeds. */
__declspec(dllimport) unsigned DeviceLib_Initialize(void);
__declspec(dllimport) void __stdcall ExitProcess(unsigned status);

void entry(void) { ExitProcess(DeviceLib_Initialize() == 0 ? 42 : 1); }
