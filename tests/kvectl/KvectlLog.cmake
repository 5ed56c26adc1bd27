cmake_minimum_required(VERSION 3.25)
# A log that cannot be written (-DKVECTL=<program>, on the bench, where listing writes
# diagnostics): told once on standard error, naming the log, while the listing itself is complete
# and the status is the command's own.
include(${CMAKE_CURRENT_LIST_DIR}/../ProgramRuns.cmake)
set(EXPECT_RUN_COMMAND ${KVECTL})

expect_run("list --log /dev/full" 0 "interface\\(s\\)\n$"
           "^kvectl-bench: cannot write the log /dev/full: No space left on device\n$"
           --log /dev/full list)
# Every line of a log that can be written arrives, also the last ones written at exit.
set(log "${CMAKE_CURRENT_BINARY_DIR}/kvectl-log-test.log")
file(REMOVE "${log}")
expect_run("list --log FILE" 0 "interface\\(s\\)\n$" "^$" --log "${log}" list)
string(REGEX MATCH "([0-9]+) interface\\(s\\)" listed "${last_out}")
set(listedCount "${CMAKE_MATCH_1}")
file(READ "${log}" logged)
string(REGEX MATCHALL "Created HidInfo" created "${logged}")
list(LENGTH created count)
if(NOT listed OR NOT count EQUAL listedCount)
  message(SEND_ERROR "--log FILE: ${count} interfaces logged for '${listed}':\n${logged}")
endif()
