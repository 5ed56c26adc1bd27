cmake_minimum_required(VERSION 3.25)
# The Windows install: the programs with KVEdevice.dll beside them, the import libraries (mingw-w64
# and MSVC), headers and CMake package in the prefix; the DLL's version resource carries the
# project's version.
#   -DBUILD=<build tree> -DWORK=<scratch> -DVERSION=<project version> -DNM=<nm of the toolchain>
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${out}\n${err}")
endif()
foreach(expected bin/KVEdevice.dll bin/kvectl.exe bin/TavrinSystemUpdate.exe bin/padflash.exe
                 bin/TavrinSystemUpdate-text.exe include/kvedevice/DeviceLib.h include/kvedevice/Version.h
                 lib/cmake/KVEdevice/KVEdeviceConfig.cmake)
  if(NOT EXISTS ${prefix}/${expected})
    message(SEND_ERROR "not installed: ${expected}")
  endif()
endforeach()
file(GLOB import_library ${prefix}/lib/*KVEdevice.dll.a)
if(NOT import_library)
  message(SEND_ERROR "no import library in ${prefix}/lib")
endif()
# The MSVC import library imports the C functions from KVEdevice.dll.
execute_process(COMMAND ${NM} ${prefix}/lib/KVEdevice.lib RESULT_VARIABLE status OUTPUT_VARIABLE symbols
                ERROR_VARIABLE err)
foreach(function DeviceLib_Initialize DeviceLib_GetDevices Sequencer_Initialize)
  if(NOT symbols MATCHES "__imp_${function}\n")
    message(SEND_ERROR "KVEdevice.lib does not import ${function} (${status}): ${err}")
  endif()
endforeach()
file(STRINGS ${prefix}/bin/KVEdevice.dll resource ENCODING UTF-16LE REGEX "^(FileVersion|ProductVersion|${VERSION})$")
foreach(expected FileVersion ProductVersion ${VERSION})
  if(NOT expected IN_LIST resource)
    message(SEND_ERROR "the DLL's version resource lacks ${expected}: ${resource}")
  endif()
endforeach()
