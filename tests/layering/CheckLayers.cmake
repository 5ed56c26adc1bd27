# Fails when an include crosses a layer of the tree under ROOT:
#   - the seam and the backends (platform/) never include the core (devicelib/);
#   - the core never includes a backend (platform/<backend>/), only the seam's interfaces;
#   - the core, the seam's interfaces and the public headers include no OS header.
# Every crossing is listed as "layering: <file>: <include>".
# One file is exempt: platform/win32/RecordSizes.cpp checks at compile time the records the core and
# the system share, so it includes both sides on purpose; it holds no code.
file(GLOB_RECURSE platform_files ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp ${ROOT}/platform/*.c)
list(REMOVE_ITEM platform_files ${ROOT}/platform/win32/RecordSizes.cpp)
file(GLOB_RECURSE core_files ${ROOT}/devicelib/*.h ${ROOT}/devicelib/*.cpp)
file(GLOB seam_files ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp)
file(GLOB_RECURSE public_files ${ROOT}/include/*.h)

set(os_header "<(windows|winioctl|setupapi|hidsdi|hidpi|hidclass|dbt|unistd|fcntl|poll|pthread|dlfcn|libudev|termios)\\.h>|<(sys|linux|asm)/")
set(crossings 0)

function(check files pattern)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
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

check("${platform_files}" "\"(\\.\\./)*devicelib/")
check("${core_files}" "\"(\\.\\./)*platform/[A-Za-z0-9_]+/|${os_header}")
check("${seam_files}" "${os_header}")
check("${public_files}" "${os_header}")

if(crossings GREATER 0)
  message(FATAL_ERROR "${crossings} include(s) cross a layer")
endif()
message(STATUS "layers ok")
