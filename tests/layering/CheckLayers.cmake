# Fails when an include crosses a layer of the tree under ROOT (docs/ARCHITECTURE.md, "Layers"):
#   - the seam and the backends (platform/) never include the core (devicelib/), the tools or the
#     updater (the bench builds the stand-in z5api in, and may include it);
#   - the core never includes a backend (platform/<backend>/), the stand-in z5api, the tools or the
#     updater: only the seam's interfaces;
#   - the tools (tools/) and the updater (updater/) are hosts: never the core's internals
#     (devicelib/) nor a system backend (platform/linux, win32, null, common); they see the public
#     headers, the seam's neutral helpers, the host support (platform/host/) and, for the bench
#     programs, the bench (platform/sim/). The updater never includes z5api/ either;
#   - the stand-in z5api/ includes nothing of the library, the tools or the updater;
#   - OS headers (Windows, POSIX, Linux, macOS) only in the system backends (platform/linux,
#     platform/win32), the host support (platform/host) and the updater's Windows front end
#     (updater/win32): not in the core, the seam, the public headers, platform/common,
#     platform/null, the bench, the tools, the rest of the updater or z5api/.
# Every crossing is listed as "layering: <file>: <include>".
# One file is exempt: platform/win32/RecordSizes.cpp checks at compile time the records the core and
# the system share, so it includes both sides on purpose; it holds no code.

cmake_policy(VERSION 3.25)

function(sources_under out)
  set(globs)
  foreach(dir IN LISTS ARGN)
    list(APPEND globs ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.hpp ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.c
      ${ROOT}/${dir}/*.mm)
  endforeach()
  file(GLOB_RECURSE files ${globs})
  set(${out} ${files} PARENT_SCOPE)
endfunction()

sources_under(platform_files platform)
list(REMOVE_ITEM platform_files ${ROOT}/platform/win32/RecordSizes.cpp)
sources_under(core_files devicelib)
file(GLOB seam_files ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp)
sources_under(public_files include)
sources_under(portable_platform_files platform/common platform/null platform/sim)
sources_under(tool_files tools)
sources_under(updater_files updater)
sources_under(updater_win32_files updater/win32)
set(updater_portable_files ${updater_files})
if(updater_win32_files)
  list(REMOVE_ITEM updater_portable_files ${updater_win32_files})
endif()
sources_under(z5api_files z5api)

set(os_header "<(windows|win[a-z0-9]+|setupapi|cfgmgr32|initguid|devguid|hidsdi|hidpi|hidclass|hidusage|dbt|commctrl|shellapi|shlobj|objbase|io|process|direct)\\.h>")
string(APPEND os_header "|<(unistd|fcntl|poll|pthread|dlfcn|libudev|termios|dirent|semaphore|spawn|pwd|grp|syslog)\\.h>|<(sys|linux|asm|libevdev|netinet|arpa)/")
string(APPEND os_header "|<(CoreFoundation|IOKit|Carbon|ApplicationServices|AppKit|Cocoa|Foundation|CoreServices|DiskArbitration|Security)/")
string(APPEND os_header "|<(mach|mach-o|dispatch|libkern|os|xpc)/|<(TargetConditionals|Availability)\\.h>")
set(backend "platform/(linux|win32|null|common)/")
set(crossings 0)

function(check files pattern)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*(include|import)")
    foreach(line IN LISTS includes)
      if(line MATCHES "${pattern}")
        file(RELATIVE_PATH shown ${ROOT} ${file})
        string(STRIP "${line}" line)
        message("layering: ${shown}: ${line}")
        math(EXPR crossings "${crossings} + 1")
      endif()
    endforeach()
  endforeach()
  set(crossings ${crossings} PARENT_SCOPE)
endfunction()

check("${platform_files}" "\"(\\.\\./)*(devicelib|tools|updater)/")
check("${core_files}" "\"(\\.\\./)*(platform/[A-Za-z0-9_]+|z5api|tools|updater)/|${os_header}")
check("${seam_files}" "${os_header}")
check("${public_files}" "${os_header}")
check("${portable_platform_files}" "${os_header}")
check("${tool_files}" "\"(\\.\\./)*(devicelib/|${backend})|${os_header}")
check("${updater_portable_files}" "\"(\\.\\./)*(devicelib/|z5api/|${backend})|${os_header}")
check("${updater_win32_files}" "\"(\\.\\./)*(devicelib/|z5api/|${backend})")
check("${z5api_files}" "\"(\\.\\./)*(devicelib|platform|tools|updater)/|${os_header}")

if(crossings GREATER 0)
  message(FATAL_ERROR "${crossings} include(s) cross a layer")
endif()
message(STATUS "layers ok")
