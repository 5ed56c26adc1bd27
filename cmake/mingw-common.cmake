# Shared part of the mingw-w64 toolchain files; KVE_MINGW_TRIPLE names the target.
set(CMAKE_C_COMPILER ${KVE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KVE_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KVE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and DLLs use the compiler's runtime DLLs (C++ library, unwinder, threads), which the
# build copies beside them: the bench library and its hosts share C++ objects and threads across
# DLLs, so they must share one runtime. The OS build of KVEdevice.dll and the backend's test
# programs link the runtime in instead (platform/win32). A DLL without explicit exports exports its
# own symbols only, none of a static library's.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--exclude-libs,ALL")
