# The Windows packages (cpack in the build directory): an NSIS installer (silent with /S, into a
# folder of the user's choice with /D=FOLDER; its uninstaller takes /S too) and a zip of the same
# files. Both hold the three components: the library, the development files (headers, import
# libraries for mingw-w64 and for MSVC, CMake package) and the programs.
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "KVEdevice")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "KVEdevice")
set(CPACK_PACKAGE_FILE_NAME "KVEdevice-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_NSIS_DISPLAY_NAME "KVEdevice ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "KVEdevice ${PROJECT_VERSION}")
set(CPACK_NSIS_URL_INFO_ABOUT "${KVE_PACKAGE_HOMEPAGE}")
set(CPACK_NSIS_CONTACT "${KVE_PACKAGE_CONTACT}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/updater/win32/res/Product.ico)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # A 64-bit installer for the 64-bit build: it runs where the programs run (a 64-bit-only wine
  # included) and writes the 64-bit registry. The target must come first in the script: CMake's
  # own script template, with the target put before it (without its byte order mark; the template
  # is ASCII).
  file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in kve_nsis_template)
  string(SUBSTRING "${kve_nsis_template}" 0 3 kve_bom)
  string(HEX "${kve_bom}" kve_bom)
  if(kve_bom STREQUAL "efbbbf")
    string(SUBSTRING "${kve_nsis_template}" 3 -1 kve_nsis_template)
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/nsis/NSIS.template.in
    "Target amd64-unicode\n${kve_nsis_template}")
  set(CPACK_MODULE_PATH ${CMAKE_BINARY_DIR}/packaging/nsis ${CMAKE_MODULE_PATH})
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
endif()
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "The KVEdevice library (KVEdevice.dll).")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "Headers, import libraries (mingw-w64 and MSVC) and the CMake package, to build programs against KVEdevice.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "kvectl, TavrinSystemUpdate (dialog and terminal) and padflash.")
