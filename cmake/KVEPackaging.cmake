# What makes the build a package: the library's version stamps (SONAME, Windows version resource),
# the installation (library, headers, CMake package, pkg-config file, udev rules, programs with
# their desktop entry, icons and manual pages, licence) and the packages made from it (Debian;
# Windows installer and zip).
# Every version number comes from project() in the top-level CMakeLists.txt.
include(CMakePackageConfigHelpers)

set(KVE_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging)

# ---- the library's version stamps ----
if(TARGET KVEdevice AND NOT WIN32)
  # libKVEdevice.so.1 (the development link libKVEdevice.so beside it). The bench build gets the
  # same SONAME in its own directory, so a host switches between them by library path alone.
  set_target_properties(KVEdevice KVEdevice_bench PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
if(TARGET KVEdevice AND WIN32)
  enable_language(RC)
  configure_file(${KVE_PACKAGE_DIR}/windows/KVEdevice.rc.in ${CMAKE_BINARY_DIR}/packaging/KVEdevice.rc @ONLY)
  target_sources(KVEdevice PRIVATE ${CMAKE_BINARY_DIR}/packaging/KVEdevice.rc)

  # An import library for MSVC hosts beside the mingw-w64 one: the linker writes the DLL's exports
  # as a .def file, the toolchain's dlltool makes KVEdevice.lib of it. The C functions are callable
  # from any toolchain; the exported C++ classes follow the mingw-w64 ABI.
  string(REGEX REPLACE "gcc(-posix)?$" "dlltool" kve_dlltool_name "${CMAKE_C_COMPILER}")
  find_program(KVE_DLLTOOL NAMES ${kve_dlltool_name} llvm-dlltool REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(kve_dlltool_machine i386:x86-64)
  else()
    set(kve_dlltool_machine i386)
  endif()
  set(KVE_MSVC_DEF ${KVE_OS_LIBDIR}/KVEdevice.def)
  set(KVE_MSVC_IMPLIB ${KVE_OS_LIBDIR}/KVEdevice.lib)
  target_link_options(KVEdevice PRIVATE "-Wl,--output-def,${KVE_MSVC_DEF}")
  add_custom_command(OUTPUT ${KVE_MSVC_IMPLIB}
    COMMAND ${KVE_DLLTOOL} -m ${kve_dlltool_machine} -d ${KVE_MSVC_DEF} -D $<TARGET_FILE_NAME:KVEdevice>
            -l ${KVE_MSVC_IMPLIB}
    DEPENDS KVEdevice $<TARGET_FILE:KVEdevice>
    COMMENT "MSVC import library KVEdevice.lib" VERBATIM)
  add_custom_target(kve_msvc_import_library ALL DEPENDS ${KVE_MSVC_IMPLIB})
endif()

if(NOT TARGET KVEdevice)
  return()  # no OS build of the library here: nothing to install
endif()

# Hosts see the public headers only (the generated Version.h among them).
target_include_directories(KVEdevice PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# ---- the library, its headers, the CMake package and the pkg-config file ----
# The library directory is the install's own (KVEInstallPaths.cmake): the multiarch directory for
# /usr, lib elsewhere. The CMake package stays in lib/cmake/KVEdevice for every prefix (find_package
# looks there on every system), so that its way back to the prefix is the same for each.
include(${PROJECT_SOURCE_DIR}/cmake/KVEInstallPaths.cmake)
if(WIN32)
  set(kve_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(kve_libdir "\${KVE_INSTALL_LIBDIR}")
endif()
install(TARGETS KVEdevice EXPORT KVEdeviceTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime  # the DLL, beside the programs
  LIBRARY DESTINATION ${kve_libdir} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${kve_libdir} COMPONENT development)
if(WIN32)
  install(FILES ${KVE_MSVC_DEF} ${KVE_MSVC_IMPLIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kvedevice DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/include/kvedevice/Version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kvedevice COMPONENT development)

set(KVE_CMAKE_PACKAGE_DIR lib/cmake/KVEdevice)
install(EXPORT KVEdeviceTargets NAMESPACE KVEdevice:: DESTINATION ${KVE_CMAKE_PACKAGE_DIR}
  COMPONENT development)
if(NOT WIN32)
  # The exported location names the library directory as the install rule does, unexpanded: the
  # installed files get this install's directory.
  install(CODE "set(KVE_CMAKE_PACKAGE_DIR ${KVE_CMAKE_PACKAGE_DIR})"
    SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install/ExportedLibraryDir.cmake COMPONENT development)
endif()
configure_package_config_file(${KVE_PACKAGE_DIR}/cmake/KVEdeviceConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/KVEdeviceConfig.cmake INSTALL_DESTINATION ${KVE_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/KVEdeviceConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/KVEdeviceConfig.cmake
  ${CMAKE_BINARY_DIR}/packaging/KVEdeviceConfigVersion.cmake
  DESTINATION ${KVE_CMAKE_PACKAGE_DIR} COMPONENT development)

# The pkg-config file finds the prefix from its own place, so a staged or relocated install works.
# Outside the directories the dynamic linker searches itself, a host built with it gets a run path
# to the library (RUNPATH, so that LD_LIBRARY_PATH still comes first).
kve_install_configured(${KVE_PACKAGE_DIR}/pkgconfig/kvedevice.pc.in "${kve_libdir}/pkgconfig" development
  SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install/PkgConfigPaths.cmake)

# ---- udev rules (Linux) ----
# Under the prefix by default, where a user can install without privileges; udev reads them there
# for the prefixes /usr and /usr/local. Installing to /usr, they go where udev says its rules are.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(kve_rules_default "lib/udev/rules.d")
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_get_variable(kve_udevdir udev udevdir)
      if(kve_udevdir)
        set(kve_rules_default "${kve_udevdir}/rules.d")
      endif()
    endif()
  endif()
  # Build trees configured before the rules moved under the prefix hold the old default in their
  # cache (with its own help text); that one gives way to the new default.
  get_property(kve_rules_help CACHE KVE_UDEV_RULES_DIR PROPERTY HELPSTRING)
  if(kve_rules_help STREQUAL "Where the udev rules file is installed" AND
     KVE_UDEV_RULES_DIR STREQUAL "/etc/udev/rules.d")
    unset(KVE_UDEV_RULES_DIR CACHE)
  endif()
  option(KVE_INSTALL_UDEV_RULES "Install the udev rules that give the seat's user the maker's hidraw nodes" ON)
  set(KVE_UDEV_RULES_DIR "${kve_rules_default}" CACHE STRING
    "Where the udev rules go (relative: under the install prefix)")
  if(KVE_INSTALL_UDEV_RULES)
    install(FILES ${KVE_PACKAGE_DIR}/udev/70-kvedevice.rules DESTINATION ${KVE_UDEV_RULES_DIR}
      COMPONENT runtime)
  endif()
endif()

# ---- programs ----
set(KVE_FIRMWARE_DIR "${CMAKE_INSTALL_DATADIR}/kvedevice/firmware" CACHE STRING
  "Where the updater's firmware image is put (relative: under the prefix); the desktop entry starts the updater there")
set(kve_programs kvectl TavrinSystemUpdate padflash TavrinSystemUpdate-text)
foreach(program IN LISTS kve_programs)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  if(NOT WIN32)
    # The run path is this install's: none where the library is in the system's directory, the
    # library directory beside bin/ elsewhere. The install rule writes the longest one, which the
    # script then shortens or removes.
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${kve_libdir_usr}")
    install(CODE "set(KVE_PROGRAM \"${CMAKE_INSTALL_BINDIR}/${program}\")"
      SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install/ProgramRunPath.cmake COMPONENT tools)
  endif()
endforeach()
if(NOT WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/KVEManPages.cmake)
  install(DIRECTORY DESTINATION ${KVE_FIRMWARE_DIR} COMPONENT tools)
  if(TARGET TavrinSystemUpdate)
    # The menu entry starts the dialog by its full name in the image folder of this install.
    kve_install_configured(${KVE_PACKAGE_DIR}/desktop/tavrinsystemupdate.desktop.in
      ${CMAKE_INSTALL_DATADIR}/applications tools
      CODE "set(KVE_FIRMWARE_DIR \"${KVE_FIRMWARE_DIR}\")
            set(KVE_PROGRAM \"${CMAKE_INSTALL_BINDIR}/TavrinSystemUpdate\")"
      SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install/DesktopEntry.cmake)
    install(FILES ${KVE_PACKAGE_DIR}/desktop/tavrinsystemupdate.svg
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tools)
  endif()
  if(TARGET kvengined)
    # The engine daemon's user unit starts the daemon of this install.
    kve_install_configured(${KVE_PACKAGE_DIR}/systemd/kvengined.service.in ${KVE_SYSTEMD_USER_UNIT_DIR} tools
      CODE "set(KVENGINED_PATH \"\${KVE_INSTALL_FULL_BINDIR}/kvengined\")")
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# ---- packages: Debian (cpack -G DEB), Windows (NSIS installer and zip) ----
set(KVE_PACKAGE_CONTACT "KVEdevice developers <kvedevice@kvedevice.org>" CACHE STRING
  "Maintainer of the packages: name <address>")
set(KVE_PACKAGE_HOMEPAGE "https://kvedevice.org" CACHE STRING "The project's home page")
set(CPACK_PACKAGE_NAME kvedevice)
set(CPACK_PACKAGE_VENDOR "KVEdevice developers")
set(CPACK_PACKAGE_CONTACT "${KVE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${KVE_PACKAGE_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Device library for the maker's USB gaming peripherals")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Library")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "Development files")
set(CPACK_COMPONENT_TOOLS_DISPLAY_NAME "Programs")
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/KVEWindowsPackage.cmake)
else()
  include(${PROJECT_SOURCE_DIR}/cmake/KVEDebianPackage.cmake)
endif()
include(CPack)
