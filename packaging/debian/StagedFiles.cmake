# Run by cpack once the packages' files are staged, before the Debian packages are made from them:
# - every package gets its copyright and Debian changelog in /usr/share/doc/<package>/ (the
#   copyright stands in for the licence file of other installs) and, where packaging/debian/overrides
#   has a file of its name, its lintian overrides;
# - binaries are stripped as Debian's tools strip them; their debugging information goes to
#   debug/.build-id/ beside the packages, where debuggers look it up by build id.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(kve_gzip gzip REQUIRED)
find_program(kve_objcopy objcopy REQUIRED)
find_program(kve_readelf readelf REQUIRED)
set(kve_debug_dir ${CPACK_PACKAGE_DIRECTORY}/debug)
file(REMOVE_RECURSE ${kve_debug_dir})

function(kve_strip file)
  execute_process(COMMAND env LC_ALL=C ${kve_readelf} -n ${file} OUTPUT_VARIABLE notes
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "no build id in ${file}")
  endif()
  set(debug ${kve_debug_dir}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
  get_filename_component(debug_dir ${debug} DIRECTORY)
  file(MAKE_DIRECTORY ${debug_dir})
  execute_process(COMMAND ${kve_objcopy} --only-keep-debug --compress-debug-sections ${file} ${debug}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${kve_objcopy} --strip-unneeded --remove-section=.comment
                          --remove-section=.note --add-gnu-debuglink=${debug} ${file}
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component})
  if(NOT package OR NOT IS_DIRECTORY ${root})
    continue()
  endif()

  file(GLOB_RECURSE files LIST_DIRECTORIES false ${root}/*)
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK ${file})
      file(READ ${file} magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        kve_strip(${file})
      endif()
    endif()
  endforeach()

  set(docs ${root}/usr/share/doc/${package})
  file(REMOVE_RECURSE ${root}/usr/share/doc/KVEdevice)
  file(MAKE_DIRECTORY ${docs})
  file(COPY ${CPACK_KVE_DEBIAN_DOCS}/copyright DESTINATION ${docs}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND ${kve_gzip} -9nc ${CPACK_KVE_DEBIAN_DOCS}/changelog
                  OUTPUT_FILE ${docs}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
  if(EXISTS ${CPACK_KVE_DEBIAN_OVERRIDES}/${package})
    file(COPY ${CPACK_KVE_DEBIAN_OVERRIDES}/${package} DESTINATION ${root}/usr/share/lintian/overrides
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
