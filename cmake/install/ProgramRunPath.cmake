# Install time: the run path of the installed program KVE_PROGRAM (relative to the prefix). None
# where the library is in a directory the dynamic linker searches itself, else the library
# directory beside the program's.
set(kve_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KVE_PROGRAM}")
if(KVE_INSTALL_SYSTEM_LIBDIR)
  file(RPATH_REMOVE FILE "${kve_file}")
else()
  file(RPATH_SET FILE "${kve_file}" NEW_RPATH "$ORIGIN/../${KVE_INSTALL_LIBDIR}")
endif()
