# Cross build for 32-bit Windows with mingw-w64 (posix thread model, so std::thread and std::mutex
# exist). 32-bit programs cannot run on the build machines: this build compiles and links only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KVE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# Floating point in SSE2 registers, as on x86_64: the engine library's pointer curves round each
# single-precision step to float, which the x87 unit's wider registers would not.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
