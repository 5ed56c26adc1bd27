# Install time: what kvedevice.pc.in names. The way from the file's own directory to the prefix,
# and a run path for hosts where the library is not in a directory the dynamic linker searches
# itself (/usr/local/lib is, once ldconfig has run).
file(RELATIVE_PATH KVE_PKGCONFIG_TO_PREFIX "/prefix/${KVE_INSTALL_LIBDIR}/pkgconfig" /prefix)
string(REGEX REPLACE "/$" "" KVE_PKGCONFIG_TO_PREFIX "${KVE_PKGCONFIG_TO_PREFIX}")
set(KVE_PKGCONFIG_RUNPATH "")
if(KVE_INSTALL_RUNPATHS AND NOT KVE_INSTALL_SYSTEM_LIBDIR AND NOT KVE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(KVE_PKGCONFIG_RUNPATH "-Wl,--enable-new-dtags,-rpath,\${libdir} ")
endif()
