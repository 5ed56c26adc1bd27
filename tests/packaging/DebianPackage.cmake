cmake_minimum_required(VERSION 3.25)
# The Debian packages made from the build: each package's contents listed, lintian finds no error
# and no warning in them (when installed), then all of them installed with dpkg into a throwaway
# root, where the library, the headers, the CMake package and the programs are found at their
# places, the menu entry starts the dialog in its folder and every program has its manual page.
#   -DBUILD=<build tree> -DSOURCE=<source tree> -DWORK=<scratch> -DPYTHON=<python3>
#   [-DLINTIAN=<lintian>]
include(${CMAKE_CURRENT_LIST_DIR}/../ProgramRuns.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/packages)
run(cpack --config ${BUILD}/CPackConfig.cmake -G DEB -B ${WORK}/packages)
file(GLOB packages ${WORK}/packages/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "expected 3 packages, made: ${packages}")
endif()
foreach(package IN LISTS packages)
  run(dpkg-deb --info ${package})
  message("== ${package}\n${run_out}")
  run(dpkg-deb --contents ${package})
  message("${run_out}")
endforeach()

if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --no-cfg --fail-on error,warning ${packages}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("== lintian\n${out}")
  if(NOT status EQUAL 0)
    message(SEND_ERROR "lintian finds errors or warnings (status ${status}):\n${out}${err}")
  endif()
endif()

# A dpkg database of its own under the throwaway root.
set(root ${WORK}/root)
file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates)
file(TOUCH ${root}/var/lib/dpkg/status ${root}/var/lib/dpkg/available)
# The packages' dependencies on the system's libraries are not in that database.
run(dpkg --root=${root} --force-not-root --force-depends --force-script-chrootless
    --log=${WORK}/dpkg.log -i ${packages})
run(dpkg --root=${root} -l)
foreach(name libkvedevice1 libkvedevice-dev kvedevice-tools)
  if(NOT run_out MATCHES "\nii +${name} ")
    message(SEND_ERROR "${name} is not installed in the throwaway root:\n${run_out}")
  endif()
endforeach()
file(GLOB_RECURSE libraries ${root}/usr/lib/*libKVEdevice.so.1)
file(GLOB_RECURSE configs ${root}/usr/lib/*KVEdeviceConfig.cmake)
foreach(found libraries configs)
  if(NOT ${found})
    message(SEND_ERROR "no ${found} in the throwaway root")
  endif()
endforeach()
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(libdir usr/lib/${multiarch})
foreach(path usr/bin/kvectl usr/include/kvedevice/DeviceLib.h usr/share/man/man1/kvectl.1.gz
    ${libdir}/libKVEdevice.so.1 ${libdir}/pkgconfig/kvedevice.pc
    usr/share/doc/libkvedevice1/copyright usr/share/doc/kvedevice-tools/changelog.Debian.gz)
  if(NOT EXISTS ${root}/${path})
    message(SEND_ERROR "missing in the throwaway root: ${path}")
  endif()
endforeach()

# The packaged binaries are stripped (lintian says so); their debugging information is beside the
# packages, found by build id.
foreach(binary ${libdir}/libKVEdevice.so.1 usr/bin/kvectl)
  run(readelf -n ${root}/${binary})
  string(REGEX MATCH "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)" found "${run_out}")
  if(NOT EXISTS ${WORK}/packages/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
    message(SEND_ERROR "no debugging information for ${binary} (${found}) in ${WORK}/packages/debug")
  endif()
endforeach()

# The programs find the library where the system's dynamic linker would, in the multiarch
# directory (the packages give them no run path).
set(system_libs LD_LIBRARY_PATH=${root}/${libdir})
run(${PYTHON} ${SOURCE}/tests/packaging/launch_desktop_entry.py
    ${root}/usr/share/applications/tavrinsystemupdate.desktop --root ${root} --env ${system_libs})
message("${run_out}")
run(${PYTHON} ${SOURCE}/tests/packaging/check_man_pages.py ${root}/usr/bin ${root}/usr/share/man
    --env ${system_libs})
message("${run_out}")
