# Paths that depend on where the files are installed, decided when they are installed rather than
# when the build is configured: one build tree installs into /usr (the Debian packages, or
# `--prefix /usr`), /usr/local or a home prefix, and each install names its own places.
#
# At install time, for every component, the install script knows:
#   KVE_INSTALL_PREFIX       the prefix the files are installed under (without DESTDIR)
#   KVE_INSTALL_LIBDIR       the library directory under it: the system's multiarch directory
#                            (lib/x86_64-linux-gnu on Debian) for /usr, the configured one elsewhere
#   KVE_INSTALL_SYSTEM_LIBDIR  true where that directory is one the dynamic linker searches itself
#   KVE_INSTALL_FULL_<DIR>   absolute BINDIR, LIBDIR, DATADIR, INCLUDEDIR
#   KVE_INSTALL_RUNPATHS     whether programs and hosts find libraries through run paths (ELF)
#
# kve_install_configured(TEMPLATE DESTINATION COMPONENT) installs a file configured (@VAR@ only) at
# install time with those variables, for files that name installed paths.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(KVE_INSTALL_PATHS_SCRIPT ${CMAKE_BINARY_DIR}/packaging/InstallPaths.cmake)

# The library directory for /usr and for every other prefix, as GNUInstallDirs picks them. A
# directory given on the command line (neither of its defaults) is kept for every prefix.
set(kve_libdir_usr "${CMAKE_INSTALL_LIBDIR}")
set(kve_libdir_other "${CMAKE_INSTALL_LIBDIR}")
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  if(CMAKE_INSTALL_LIBDIR STREQUAL "lib" OR CMAKE_INSTALL_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
    set(kve_libdir_usr "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
    set(kve_libdir_other "lib")
  endif()
endif()

set(kve_runpaths ON)
if(WIN32)
  set(kve_runpaths OFF)
endif()

file(CONFIGURE OUTPUT ${KVE_INSTALL_PATHS_SCRIPT} @ONLY CONTENT [==[
# Written by cmake/KVEInstallPaths.cmake: the install's own paths, for the prefix it installs under.
set(KVE_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
if(KVE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(KVE_INSTALL_PREFIX "/usr")
  set(KVE_INSTALL_LIBDIR "@kve_libdir_usr@")
  set(KVE_INSTALL_SYSTEM_LIBDIR ON)
else()
  set(KVE_INSTALL_LIBDIR "@kve_libdir_other@")
  set(KVE_INSTALL_SYSTEM_LIBDIR OFF)
endif()
set(KVE_INSTALL_FULL_BINDIR "${KVE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@")
set(KVE_INSTALL_FULL_LIBDIR "${KVE_INSTALL_PREFIX}/${KVE_INSTALL_LIBDIR}")
set(KVE_INSTALL_FULL_DATADIR "${KVE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@")
set(KVE_INSTALL_FULL_INCLUDEDIR "${KVE_INSTALL_PREFIX}/@CMAKE_INSTALL_INCLUDEDIR@")
set(KVE_INSTALL_INCLUDEDIR "@CMAKE_INSTALL_INCLUDEDIR@")
set(KVE_INSTALL_RUNPATHS @kve_runpaths@)
set(PROJECT_VERSION "@PROJECT_VERSION@")
]==])

# The script runs first in every component's install (the install rules of this file's caller
# come after it); files installed with kve_install_configured() run it themselves, wherever they
# are declared.
foreach(kve_component IN ITEMS runtime development tools)
  install(SCRIPT ${KVE_INSTALL_PATHS_SCRIPT} COMPONENT ${kve_component})
endforeach()

# kve_install_configured(<template> <destination> <component> [CODE <code>] [SCRIPT <script>]):
# installs <template> configured at install time (@VAR@) under <destination> (under the prefix; it
# may name install-time variables as \${KVE_INSTALL_LIBDIR}), with the file name of the template
# less its ".in". <code>, then <script>, run just before, to set more variables.
function(kve_install_configured template destination component)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "CODE;SCRIPT" "")
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  if(arg_SCRIPT)
    set(arg_SCRIPT "include(\"${arg_SCRIPT}\")")
  endif()
  # Written straight to its place (nothing in the build tree, which an install as root would leave
  # owned by root), and listed in the install manifest like every installed file.
  install(CODE "include(\"${KVE_INSTALL_PATHS_SCRIPT}\")
    ${arg_CODE}
    ${arg_SCRIPT}
    set(kve_installed \"\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${kve_installed}\")
    configure_file(\"${template}\" \"\$ENV{DESTDIR}\${kve_installed}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${kve_installed}\")"
    COMPONENT ${component})
endfunction()
