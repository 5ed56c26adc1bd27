cmake_minimum_required(VERSION 3.25)
# An install into a prefix of its own, as a user installs into a home prefix: nothing written
# outside the prefix and nothing that names a place of another prefix; the library with its SONAME;
# a CMake project and a pkg-config build of the C host find it and run (on the bench build of the
# library, and the pkg-config build also by its run path alone); the desktop entry starts the
# dialog in its folder; every program has its manual page. Then the same build installed for
# /usr/local and /usr (below a DESTDIR), each with its own library directory, run paths and
# desktop entry.
#   -DBUILD=<build tree> -DSOURCE=<source tree> -DWORK=<scratch> -DBENCH_LIB=<bench-lib dir>
#   -DCC=<C compiler> -DPYTHON=<python3>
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
    share/man/man1/kvectl.1.gz share/doc/KVEdevice/LICENSE)
  check("EXISTS;${prefix}/${expected}" "not installed: ${expected}")
endforeach()

# The files that name installed places name this prefix's, with nothing left to expand.
file(GLOB_RECURSE naming ${prefix}/lib/*.cmake ${prefix}/lib/*.pc ${prefix}/share/applications/*)
foreach(file IN LISTS naming)
  file(READ ${file} text)
  if(text MATCHES "KVE_INSTALL|/usr/local|@KVE_[A-Z_]+@")
    message(SEND_ERROR "${file} names a place that is not this install's:\n${text}")
  endif()
endforeach()

# The menu entry starts the dialog, in the folder it names, on the programs' own run path.
run(${PYTHON} ${SOURCE}/tests/packaging/launch_desktop_entry.py
    ${prefix}/share/applications/tavrinsystemupdate.desktop)
message("${run_out}")
run(${PYTHON} ${SOURCE}/tests/packaging/check_man_pages.py ${prefix}/bin ${prefix}/share/man)
message("${run_out}")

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
# Without a library path it finds the installed library (the OS build: no device here, status 6)
# by the run path pkg-config gave it.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK}/pc_host
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
check("out;MATCHES;c_host: [0-9]+ interface" "the pkg-config-built host did not run on its own (${status}): ${out}${err}")

# The system's prefixes, staged below a DESTDIR as packagers do: the library goes to the directory
# the system's linker searches for that prefix (the multiarch one for /usr), the programs find it
# by their run path (/usr/local) or as the system would (/usr: no run path), and the menu entry
# starts the dialog in its folder.
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(case "usr-local|/usr/local|lib" "usr|/usr|lib/${multiarch}")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 system_prefix)
  list(GET case 2 libdir)
  set(root ${WORK}/${name})
  run(${CMAKE_COMMAND} -E env DESTDIR=${root} ${CMAKE_COMMAND} --install ${BUILD} --prefix ${system_prefix})
  check("EXISTS;${root}${system_prefix}/${libdir}/libKVEdevice.so.1" "${system_prefix}: no ${libdir}/libKVEdevice.so.1")
  check("EXISTS;${root}${system_prefix}/${libdir}/pkgconfig/kvedevice.pc" "${system_prefix}: no ${libdir}/pkgconfig")
  run(objdump -p ${root}${system_prefix}/bin/kvectl)
  string(REGEX MATCH "R(UN)?PATH[^\n]*\n" found_path "${run_out}")
  if(system_prefix STREQUAL "/usr")
    if(found_path)
      message(SEND_ERROR "/usr: kvectl has a run path: ${found_path}")
    endif()
    set(linker_path --env LD_LIBRARY_PATH=${root}/usr/${libdir})
  else()
    check("found_path;MATCHES;RUNPATH +[$]ORIGIN/[.][.]/lib\n" "${system_prefix}: kvectl's run path is ${found_path}")
    set(linker_path)
  endif()
  run(${PYTHON} ${SOURCE}/tests/packaging/launch_desktop_entry.py
      ${root}${system_prefix}/share/applications/tavrinsystemupdate.desktop --root ${root} ${linker_path})
  message("${run_out}")
endforeach()

# A prefix with a space, a percent sign and a quote: the menu entry's Exec is quoted and escaped
# as the desktop entry format reads it.
set(odd "${WORK}/odd prefix 100% \"q\"")
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${odd} --component runtime)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${odd} --component tools)
run(${PYTHON} ${SOURCE}/tests/packaging/launch_desktop_entry.py ${odd}/share/applications/tavrinsystemupdate.desktop)
message("${run_out}")
