# How every build of the device library is made: the portable core (kvecore_obj, devicelib/) linked
# with one backend. The bench build, the OS build on the system's backend, the null build and the
# static forms the tests link all come from kve_device_library(); platform/Backend.h says what a
# backend must provide.

# Shared libraries are linked with every symbol resolved, so a backend that misses part of the
# seam fails at link time, not in a host. Not in sanitizer builds: their runtimes come with the
# executable.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(KVE_RESOLVE_ALL_SYMBOLS "")
else()
  set(KVE_RESOLVE_ALL_SYMBOLS -Wl,--no-undefined)
endif()

# kve_device_library(<name> SHARED|STATIC BACKEND <target>... [OUTPUT_DIRECTORY <dir>]
#                    [SOURCES <file>...])
# The core's objects with the backend: BACKEND names the backend's object library (its objects go
# into the library and its system libraries come along) or, for the bench, the libraries it is
# linked against. A shared build exports only the C functions and the exported classes and is
# placed in OUTPUT_DIRECTORY (on Windows the DLL keeps its plain name); a static build is for code
# that calls the library's functions and classes directly (KVEDEVICE_STATIC).
function(kve_device_library name kind)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "OUTPUT_DIRECTORY" "BACKEND;SOURCES")
  add_library(${name} ${kind} ${ARG_SOURCES})
  if(kind STREQUAL "STATIC")
    target_link_libraries(${name} PUBLIC kvecore_obj ${ARG_BACKEND} kve_platform_headers Threads::Threads)
    target_compile_definitions(${name} INTERFACE KVEDEVICE_STATIC)
    return()
  endif()
  target_link_libraries(${name} PRIVATE kvecore_obj ${ARG_BACKEND} kve_platform_headers Threads::Threads)
  target_link_options(${name} PRIVATE ${KVE_RESOLVE_ALL_SYMBOLS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
  endif()
endfunction()
