# What makes the build a package: the library's version stamps (SONAME, Windows version resource),
# the installation (library, headers, CMake package, pkg-config file, udev rules, programs with
# their desktop entry, icons and manual page, licence) and the Debian packages made from it.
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
install(TARGETS KVEdevice EXPORT KVEdeviceTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime  # the DLL, beside the programs
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kvedevice DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/include/kvedevice/Version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kvedevice COMPONENT development)

set(KVE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KVEdevice)
install(EXPORT KVEdeviceTargets NAMESPACE KVEdevice:: DESTINATION ${KVE_CMAKE_PACKAGE_DIR}
  COMPONENT development)
configure_package_config_file(${KVE_PACKAGE_DIR}/cmake/KVEdeviceConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/KVEdeviceConfig.cmake INSTALL_DESTINATION ${KVE_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/KVEdeviceConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/KVEdeviceConfig.cmake
  ${CMAKE_BINARY_DIR}/packaging/KVEdeviceConfigVersion.cmake
  DESTINATION ${KVE_CMAKE_PACKAGE_DIR} COMPONENT development)

# The pkg-config file finds the prefix from its own place, so a staged or relocated install works.
set(KVE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KVE_PKGCONFIG_TO_PREFIX /prefix/${KVE_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" KVE_PKGCONFIG_TO_PREFIX "${KVE_PKGCONFIG_TO_PREFIX}")
configure_file(${KVE_PACKAGE_DIR}/pkgconfig/kvedevice.pc.in ${CMAKE_BINARY_DIR}/packaging/kvedevice.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/kvedevice.pc DESTINATION ${KVE_PKGCONFIG_DIR}
  COMPONENT development)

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
  "Where the updater's firmware image is put; the desktop entry starts the updater there")
set(kve_programs kvectl TavrinSystemUpdate padflash TavrinSystemUpdate-text)
foreach(program IN LISTS kve_programs)
  if(TARGET ${program})
    if(NOT WIN32)
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    endif()
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()
if(NOT WIN32)
  install(FILES ${KVE_PACKAGE_DIR}/man/kvectl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(DIRECTORY DESTINATION ${KVE_FIRMWARE_DIR} COMPONENT tools)
  if(TARGET TavrinSystemUpdate)
    if(IS_ABSOLUTE "${KVE_FIRMWARE_DIR}")
      set(KVE_FIRMWARE_FULL_DIR "${KVE_FIRMWARE_DIR}")
    else()
      set(KVE_FIRMWARE_FULL_DIR "${CMAKE_INSTALL_PREFIX}/${KVE_FIRMWARE_DIR}")
    endif()
    configure_file(${KVE_PACKAGE_DIR}/desktop/tavrinsystemupdate.desktop.in
      ${CMAKE_BINARY_DIR}/packaging/tavrinsystemupdate.desktop @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/tavrinsystemupdate.desktop
      DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tools)
    install(FILES ${KVE_PACKAGE_DIR}/desktop/tavrinsystemupdate.svg
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tools)
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# ---- Debian packages (cpack -G DEB in the build directory) ----
set(CPACK_PACKAGE_NAME kvedevice)
set(CPACK_PACKAGE_VENDOR "KVEdevice developers")
set(CPACK_PACKAGE_CONTACT "KVEdevice developers <kvedevice@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Device library for the maker's USB gaming peripherals")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KVE_OS_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/kvedevice")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkvedevice${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkvedevice-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kvedevice-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "Device library for the maker's USB gaming peripherals\n The KVEdevice shared library and the udev rules that give the user at the seat access to the maker's hidraw devices.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "Device library for the maker's USB gaming peripherals (development files)\n Headers, CMake package (KVEdevice::KVEdevice) and pkg-config file (kvedevice).")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "Command-line host and controller updater for the maker's USB gaming peripherals\n kvectl, TavrinSystemUpdate (dialog and terminal) and padflash.")
include(CPack)
