# Cross build for 64-bit Windows with mingw-w64 (posix thread model). Programs built here run
# under wine64, which CTest uses as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KVE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

find_program(KVE_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(KVE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KVE_WINE64})
endif()
