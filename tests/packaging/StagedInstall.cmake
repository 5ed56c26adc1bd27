cmake_minimum_required(VERSION 3.25)
# An install into a prefix of its own, as a packager stages it or a user installs into a home
# prefix: nothing written outside the prefix; the library with its SONAME; a CMake project and a
# pkg-config build of the C host find it and run (on the bench build of the library).
#   -DBUILD=<build tree> -DSOURCE=<source tree> -DWORK=<scratch> -DBENCH_LIB=<bench-lib dir>
#   -DCC=<C compiler>
function(check condition message)
  if(NOT ${condition})
    message(SEND_ERROR "${message}")
  endif()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/../ProgramRuns.cmake)

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

# Everything the install wrote is under the prefix.
file(READ ${BUILD}/install_manifest.txt manifest)
string(REPLACE "\n" ";" installed "${manifest}")
foreach(path IN LISTS installed)
  if(path AND NOT path MATCHES "^${prefix}/")
    message(SEND_ERROR "installed outside the prefix: ${path}")
  endif()
endforeach()
foreach(expected
    lib/libKVEdevice.so lib/libKVEdevice.so.1 include/kvedevice/DeviceLib.h include/kvedevice/Version.h
    lib/cmake/KVEdevice/KVEdeviceConfig.cmake lib/cmake/KVEdevice/KVEdeviceConfigVersion.cmake
    lib/pkgconfig/kvedevice.pc lib/udev/rules.d/70-kvedevice.rules bin/kvectl
    share/man/man1/kvectl.1 share/doc/KVEdevice/LICENSE)
  check("EXISTS;${prefix}/${expected}" "not installed: ${expected}")
endforeach()

# The SONAME.
run(objdump -p ${prefix}/lib/libKVEdevice.so.1)
check("run_out;MATCHES;SONAME +libKVEdevice\\.so\\.1\n" "SONAME is not libKVEdevice.so.1")

# A CMake project finds KVEdevice::KVEdevice and links; the program runs on the bench build.
run(${CMAKE_COMMAND} -S ${SOURCE}/tests/packaging/consumer -B ${WORK}/consumer -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DHOST_SOURCE=${SOURCE}/tests/c_host/c_host.c)
run(${CMAKE_COMMAND} --build ${WORK}/consumer)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${BENCH_LIB} ${WORK}/consumer/consumer)
check("run_out;MATCHES;interface" "the CMake-built host did not run: ${run_out}")

# pkg-config gives what a plain compiler needs.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig pkg-config --cflags --libs kvedevice)
string(STRIP "${run_out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CC} -std=c99 -pedantic -Werror -o ${WORK}/pc_host ${SOURCE}/tests/c_host/c_host.c ${flags})
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${BENCH_LIB} ${WORK}/pc_host)
check("run_out;MATCHES;interface" "the pkg-config-built host did not run: ${run_out}")
