# Manual pages of the installed programs, written at build time from each program's own --help
# (packaging/man/page-from-help.py), so that page and help cannot drift apart, and installed
# compressed. A cross build cannot run its programs, and the sanitizer builds (not made to be
# installed) would report on them: these install no pages.
if(CMAKE_CROSSCOMPILING OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  return()
endif()
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(kve_man_dir ${CMAKE_BINARY_DIR}/man)
set(kve_man_generator ${PROJECT_SOURCE_DIR}/packaging/man/page-from-help.py)
set(kve_man_pages)

# kve_man_page(<program> <summary> [COMMANDS] [INCLUDE <file>]): <program>.1.gz, with the NAME line
# <summary>; COMMANDS adds each listed command's own --help; INCLUDE appends sections written by hand
# (what the help cannot say: files, related pages).
function(kve_man_page program summary)
  cmake_parse_arguments(PARSE_ARGV 2 arg "COMMANDS" "INCLUDE" "")
  if(NOT TARGET ${program})
    return()
  endif()
  set(options)
  set(depends ${program} ${kve_man_generator})
  if(arg_COMMANDS)
    list(APPEND options --commands)
  endif()
  if(arg_INCLUDE)
    list(APPEND options --include ${arg_INCLUDE})
    list(APPEND depends ${arg_INCLUDE})
  endif()
  set(page ${kve_man_dir}/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${Python3_EXECUTABLE} ${kve_man_generator} --program $<TARGET_FILE:${program}>
            --name ${program} --summary ${summary} --version ${PROJECT_VERSION} ${options}
            --output ${page}
    DEPENDS ${depends}
    COMMENT "Manual page of ${program}" VERBATIM)
  set(kve_man_pages ${kve_man_pages} ${page} PARENT_SCOPE)
endfunction()

kve_man_page(kvectl "work with the maker's USB gaming devices through the KVEdevice library"
  COMMANDS INCLUDE ${PROJECT_SOURCE_DIR}/packaging/man/kvectl.include)
kve_man_page(kvengined "keep and play the macros and command bindings of the maker's devices"
  INCLUDE ${PROJECT_SOURCE_DIR}/packaging/man/kvengined.include)
kve_man_page(TavrinSystemUpdate "bring the Tavrin controller's firmware up to date in a dialog"
  INCLUDE ${PROJECT_SOURCE_DIR}/packaging/man/updater.include)
kve_man_page(TavrinSystemUpdate-text "bring the Tavrin controller's firmware up to date in a terminal"
  INCLUDE ${PROJECT_SOURCE_DIR}/packaging/man/updater.include)
kve_man_page(padflash "the earlier build of the Tavrin controller's firmware updater, in a dialog"
  INCLUDE ${PROJECT_SOURCE_DIR}/packaging/man/updater.include)

add_custom_target(kve_man_pages ALL DEPENDS ${kve_man_pages})
install(FILES ${kve_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
