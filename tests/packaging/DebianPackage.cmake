cmake_minimum_required(VERSION 3.25)
# The Debian packages made from the build: each package's contents listed, then all of them
# installed with dpkg into a throwaway root, where the library, the headers, the CMake package and
# the programs are found at their places.
#   -DBUILD=<build tree> -DWORK=<scratch>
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
foreach(path usr/bin/kvectl usr/include/kvedevice/DeviceLib.h usr/share/man/man1/kvectl.1)
  if(NOT EXISTS ${root}/${path})
    message(SEND_ERROR "missing in the throwaway root: ${path}")
  endif()
endforeach()
