# Cross build for 32-bit Windows with mingw-w64 (posix thread model, so std::thread and std::mutex
# exist). 32-bit programs cannot run on the build machines: this build compiles and links only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KVE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
