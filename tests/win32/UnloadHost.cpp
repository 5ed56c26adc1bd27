// A host that loads KVEdevice.dll at run time and lets it go while the library's message thread
// runs. Exit code 0 when the library behaved; a hang is caught by the test's time limit.
//   unload_host exit    initialise, then end the process with the thread running
//   unload_host free    initialise, free the library, use it again, then end the process
//   unload_host unused  free the library without initialising it: it is really unloaded
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "OwnWindows.h"

using kvetest::OwnHiddenWindows;
using kvetest::WaitForOwnHiddenWindow;

namespace {

using Initialize = unsigned (*)();

int Fail(int code, const char* what) {
    std::fprintf(stderr, "unload_host: %s\n", what);
    return code;
}

HMODULE LoadAndInitialize() {
    HMODULE library = LoadLibraryW(L"KVEdevice.dll");
    if (library == nullptr) return nullptr;
    auto initialize = reinterpret_cast<Initialize>(
        reinterpret_cast<void*>(GetProcAddress(library, "DeviceLib_Initialize")));
    if (initialize == nullptr || initialize() != 0) return nullptr;
    return library;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "unused") == 0) {
        HMODULE library = LoadLibraryW(L"KVEdevice.dll");
        if (library == nullptr) return Fail(2, "cannot load");
        FreeLibrary(library);
        if (GetModuleHandleW(L"KVEdevice.dll") != nullptr) return Fail(3, "still loaded");
        return 0;
    }
    HMODULE library = LoadAndInitialize();
    if (library == nullptr) return Fail(2, "cannot load and initialise");
    HWND window = WaitForOwnHiddenWindow();
    if (window == nullptr) return Fail(3, "no window");
    if (std::strcmp(mode, "free") == 0) {
        FreeLibrary(library);
        // The message thread still runs the library's code, which is still there.
        if (GetModuleHandleW(L"KVEdevice.dll") == nullptr) return Fail(4, "unloaded under its thread");
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result))
            return Fail(5, "message thread does not answer");
        // Loaded again, it is the same library with the same thread.
        if (LoadAndInitialize() != library) return Fail(6, "not the same library");
        if (OwnHiddenWindows().size() != 1)
            return Fail(7, "second window");
    } else if (std::strcmp(mode, "exit") != 0) {
        return Fail(8, "unknown mode");
    }
    std::fprintf(stderr, "unload_host: %s done\n", mode);
    return 0;  // the process ends with the library's thread running
}
