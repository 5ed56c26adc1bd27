# Install time: the installed CMake package names the library directory of this install. The
# export names it as its install rule does: the variable KVE_INSTALL_LIBDIR, unexpanded (\${...}).
file(GLOB kve_exports "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KVE_CMAKE_PACKAGE_DIR}/KVEdeviceTargets-*.cmake")
foreach(kve_export IN LISTS kve_exports)
  file(READ "${kve_export}" kve_text)
  string(REPLACE "\\\${KVE_INSTALL_LIBDIR}" "${KVE_INSTALL_LIBDIR}" kve_text "${kve_text}")
  file(WRITE "${kve_export}" "${kve_text}")
endforeach()
