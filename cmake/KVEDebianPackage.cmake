# The Debian packages (cpack -G DEB in the build directory): libkvedevice1, libkvedevice-dev and
# kvedevice-tools, each with its -dbgsym package, made as Debian's own tools check them (lintian).
set(KVE_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Installed into /usr below a staging directory (DESTDIR), so that the install computes its
# paths for /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Packages of an upstream release: Debian revision 1, the Debian changelog beside the copyright.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(KVE_DEBIAN_VERSION ${PROJECT_VERSION}-1)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KVE_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KVE_OS_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The synopses are the components' own (each package's first description line, distinct).
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Device library for the maker's USB gaming peripherals
The KVEdevice shared library, and the udev rule that gives the user at the
seat access to the maker's hidraw devices.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Device library for the maker's USB gaming peripherals - development files
Headers, CMake package (KVEdevice::KVEdevice) and pkg-config file (kvedevice)
of the KVEdevice library.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Command-line host and firmware updater for the maker's USB peripherals
kvectl, a command-line host of the KVEdevice library, and the Tavrin
controller's firmware updater: TavrinSystemUpdate (dialog and terminal)
and padflash, its earlier build.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkvedevice${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkvedevice-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kvedevice-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# The library's package: ldconfig through dpkg's trigger, and the udev rule applied to the devices
# already plugged in when it is installed or removed.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${KVE_DEBIAN_DIR}/triggers ${KVE_DEBIAN_DIR}/postinst ${KVE_DEBIAN_DIR}/postrm)

# Each package's copyright (machine-readable), Debian changelog and lintian overrides, and its
# binaries stripped with their debugging information kept beside the packages (debug/.build-id):
# done to the staged files before the packages are made (packaging/debian/StagedFiles.cmake).
set(kve_debian_out ${CMAKE_BINARY_DIR}/packaging/debian)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE kve_license)
set(KVE_LICENSE_TEXT "")
set(kve_started OFF)
foreach(line IN LISTS kve_license)
  if(line MATCHES "^Permission")
    set(kve_started ON)
  endif()
  if(kve_started)
    if(line STREQUAL "")
      set(line ".")
    endif()
    string(APPEND KVE_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" KVE_LICENSE_TEXT "${KVE_LICENSE_TEXT}")
string(TIMESTAMP KVE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${KVE_DEBIAN_DIR}/copyright.in ${kve_debian_out}/copyright @ONLY)
configure_file(${KVE_DEBIAN_DIR}/changelog.in ${kve_debian_out}/changelog @ONLY)
set(CPACK_KVE_DEBIAN_DOCS ${kve_debian_out})
set(CPACK_KVE_DEBIAN_OVERRIDES ${KVE_DEBIAN_DIR}/overrides)
set(CPACK_PRE_BUILD_SCRIPTS ${KVE_DEBIAN_DIR}/StagedFiles.cmake)
