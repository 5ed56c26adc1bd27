# Runs the layering check on a small tree with planted crossings (crossing/) and fails unless it
# names exactly the crossings of ExpectedCrossings.txt: none missed, and nothing the layers allow
# (a backend's or the Windows front end's system headers, a tool's use of the bench) reported.
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/crossing
    -P ${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake
  ERROR_VARIABLE output RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with crossings")
endif()
string(REPLACE "\n" ";" lines "${output}")
list(FILTER lines INCLUDE REGEX "^layering: ")
list(SORT lines)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/ExpectedCrossings.txt expected)
list(SORT expected)
if(NOT lines STREQUAL expected)
  string(REPLACE ";" "\n  " found "${lines}")
  string(REPLACE ";" "\n  " wanted "${expected}")
  message(FATAL_ERROR "crossings found:\n  ${found}\nexpected:\n  ${wanted}")
endif()
list(LENGTH expected count)
if(NOT output MATCHES "${count} include\\(s\\) cross a layer")
  message(FATAL_ERROR "the check did not count ${count} crossings:\n${output}")
endif()
message(STATUS "all ${count} planted crossings found")
