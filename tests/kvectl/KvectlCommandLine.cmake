cmake_minimum_required(VERSION 3.25)
# kvectl's command line, run as a user would: -DKVECTL=<program>.
# Each case: arguments (";"-separated list, "|" between cases is not used: one call per case),
# expected exit status, a regular expression for standard output and one for standard error.
include(${CMAKE_CURRENT_LIST_DIR}/../ProgramRuns.cmake)
set(EXPECT_RUN_COMMAND ${KVECTL})

# Help and version: on standard output, exit 0, nothing on standard error.
expect_run("--help" 0 "^usage: .*list \\[--json\\].*watch SECONDS" "^$" --help)
expect_run("-h" 0 "^usage: " "^$" -h)
expect_run("command --help" 0 "^usage: .* watch SECONDS\n" "^$" watch --help)
expect_run("--version" 0 "^kvectl.* \\(KVEdevice\\) [0-9]+\\.[0-9]+\\.[0-9]+\n$" "^$" --version)

# Bad command lines: a message naming the fault on standard error, nothing on standard output,
# exit 2.
set(number_cases
  "abc|not a number"
  "-3|not a number"
  "+3|not a number"
  " 3|not a number"
  "3s|not a number"
  "0x10|not a number"
  "0|out of range"
  "86401|out of range"
  "2147483648|out of range"
  "99999999999|out of range"
  "18446744073709551616|out of range")
foreach(case IN LISTS number_cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 argument)
  list(GET fields 1 complaint)
  expect_run("watch '${argument}'" 2 "^$" "${complaint}.*usage: .* watch SECONDS" watch "${argument}")
endforeach()
expect_run("watch without a number" 2 "^$" "how many seconds" watch)
expect_run("no command" 2 "^$" "no command given" )
expect_run("unknown command" 2 "^$" "unknown command frobnicate" frobnicate)
expect_run("unknown option" 2 "^$" "unknown option --frob" --frob list)
expect_run("list with a stray argument" 2 "^$" "unexpected argument --yaml" list --yaml)
expect_run("--log without a file" 2 "^$" "--log needs a file name" --log)

# list: standard output carries the interfaces and nothing of the library's diagnostics.
expect_run("list" 0 "interface\\(s\\)\n$" "^$" list)
string(REGEX REPLACE "\n$" "" lines "${last_out}")
string(REPLACE "\n" ";" lines "${lines}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^device handle [0-9]+  [0-9A-F]+:[0-9A-F]+  usage " AND NOT line MATCHES "^[0-9]+ interface\\(s\\)$")
    message(SEND_ERROR "list: a line that is not an interface: '${line}'")
  endif()
endforeach()
# -v shows the diagnostics, on standard error only; --log keeps them in a file. (The library
# writes them when it finds interfaces.)
if(EXPECTED_INTERFACES)
  expect_run("list -v" 0 "interface\\(s\\)\n$" "HidInfo" -v list)
  set(log "${CMAKE_CURRENT_BINARY_DIR}/kvectl-test.log")
  file(REMOVE "${log}")
  expect_run("list --log" 0 "interface\\(s\\)\n$" "^$" --log "${log}" list)
  file(READ "${log}" logged)
  if(NOT logged MATCHES "HidInfo")
    message(SEND_ERROR "--log: the log file has no diagnostics:\n${logged}")
  endif()
endif()

# list --json: one JSON document with every field of each interface.
expect_run("list --json" 0 "^{" "^$" list --json)
string(JSON count ERROR_VARIABLE json_error LENGTH "${last_out}" interfaces)
if(json_error)
  message(SEND_ERROR "list --json does not parse: ${json_error}\n${last_out}")
elseif(EXPECTED_INTERFACES AND NOT count EQUAL EXPECTED_INTERFACES)
  message(SEND_ERROR "list --json: ${count} interfaces, expected ${EXPECTED_INTERFACES}")
elseif(count GREATER 0)
  foreach(field handle vendorId productId usagePage usage inputReportLength outputReportLength featureReportLength name)
    string(JSON value ERROR_VARIABLE json_error GET "${last_out}" interfaces 0 ${field})
    if(json_error)
      message(SEND_ERROR "list --json: no ${field}: ${json_error}")
    endif()
  endforeach()
  string(JSON name GET "${last_out}" interfaces 0 name)
  if(DEFINED EXPECTED_FIRST_NAME AND NOT name STREQUAL EXPECTED_FIRST_NAME)
    message(SEND_ERROR "list --json: first name '${name}', expected '${EXPECTED_FIRST_NAME}'")
  endif()
endif()
