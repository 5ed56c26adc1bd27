cmake_minimum_required(VERSION 3.25)
# kvectl's command line, run as a user would: -DKVECTL=<program>, -DEXPECTED_INTERFACES=<count>
# on the bench build (with -DHEADSET_IMAGE=<bench-headset-image>).
# Each case: arguments (";"-separated list, "|" between cases is not used: one call per case),
# expected exit status, a regular expression for standard output and one for standard error.
include(${CMAKE_CURRENT_LIST_DIR}/../ProgramRuns.cmake)
set(EXPECT_RUN_COMMAND ${KVECTL})

# Help and version: on standard output, exit 0, nothing on standard error.
expect_run("--help" 0 "^usage: .*list \\[--json\\].*watch \\[--json\\] SECONDS" "^$" --help)
expect_run("-h" 0 "^usage: " "^$" -h)
expect_run("command --help" 0 "^usage: .* watch \\[--json\\] SECONDS\n" "^$" watch --help)
expect_run("--version" 0 "^kvectl.* \\(KVEdevice\\) [0-9]+\\.[0-9]+\\.[0-9]+\n$" "^$" --version)
expect_run("--version --json" 0 "^{\"program\": \"kvectl[^\"]*\", \"version\": \"[0-9]+\\.[0-9]+\\.[0-9]+\"}\n$" "^$"
           --version --json)

# Every help text fits 80 columns, and a synopsis never runs into its summary: the summaries
# start at column 26 with two blanks before them, or on the next line.
expect_run("--help" 0 "" "^$" --help)
set(help "${last_out}")
string(REGEX MATCHALL "\n  [a-z][a-z-]+" commands "${help}")
list(TRANSFORM commands REPLACE "\n  " "")
if(NOT commands MATCHES "list;.*watch")
  message(SEND_ERROR "--help lists no commands: ${commands}")
endif()
set(command_help "")
foreach(command IN LISTS commands)
  expect_run("${command} --help" 0 "^usage: [^ ]+ ${command}" "^$" ${command} --help)
  string(APPEND command_help "${last_out}")
endforeach()
foreach(text help command_help)
  string(REPLACE ";" "\\;" lines "${${text}}")
  string(REPLACE "\n" ";" lines "${lines}")
  list(LENGTH lines count)
  foreach(index RANGE 0 ${count})
    if(index EQUAL count)
      break()
    endif()
    list(GET lines ${index} line)
    string(LENGTH "${line}" width)
    if(width GREATER 80)
      message(SEND_ERROR "a help line of ${width} columns: '${line}'")
    endif()
    # The program's help: an entry's term, then its text from column 26 on, or a term on a line
    # of its own with the text on the next.
    math(EXPR following "${index} + 1")
    set(next "")
    if(following LESS count)
      list(GET lines ${following} next)
    endif()
    if(text STREQUAL "help" AND width GREATER 25 AND line MATCHES "^  [^ ]"
       AND NOT line MATCHES "^  [^ ]....................  [^ ]" AND NOT next MATCHES "^                         [^ ]")
      message(SEND_ERROR "a help entry whose term runs into its text: '${line}'")
    endif()
  endforeach()
endforeach()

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
  expect_run("watch '${argument}'" 2 "^$" "${complaint}.*usage: .* watch \\[--json\\] SECONDS" watch -- "${argument}")
endforeach()
expect_run("watch without a number" 2 "^$" "how many seconds" watch)
expect_run("no command" 2 "^$" "no command given" )
expect_run("unknown command" 2 "^$" "unknown command frobnicate" frobnicate)
expect_run("list with a stray argument" 2 "^$" "unexpected argument yaml" list yaml)
# Options: anywhere on the command line, --name=value, "--" ending them; each either the program's
# or one the command takes. Each case: a name, then the complaint on standard error, then the
# command line.
set(option_cases
  "unknown option|unknown option --frob|--frob list"
  "unknown option after the command|unknown option --yaml|list --yaml"
  "unknown short option|unknown option -x|list -x"
  "a negative number is an option|unknown option -3|watch -3"
  "--log without a file|--log needs a file name|--log"
  "--log= without a file|--log needs a file name|--log= list"
  "a value for a switch|--json takes no value|list --json=yes"
  "a value for -v's long form|--verbose takes no value|--verbose=1 list"
  "an option of another command|no option --json here.*usage: .* engine-clear HANDLE|engine-clear --json 1"
  "an option after --|unexpected argument --json|list -- --json")
foreach(case IN LISTS option_cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 complaint)
  list(GET fields 2 arguments)
  separate_arguments(arguments UNIX_COMMAND "${arguments}")
  expect_run("${name}" 2 "^$" "${complaint}" ${arguments})
endforeach()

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
  expect_run("-v list" 0 "interface\\(s\\)\n$" "HidInfo" -v list)
  expect_run("list -v" 0 "interface\\(s\\)\n$" "HidInfo" list -v)
  set(log "${CMAKE_CURRENT_BINARY_DIR}/kvectl-test.log")
  foreach(form "--log;${log};list" "--log=${log};list" "list;--log;${log}")
    file(REMOVE "${log}")
    expect_run("${form}" 0 "interface\\(s\\)\n$" "^$" ${form})
    file(READ "${log}" logged)
    if(NOT logged MATCHES "HidInfo")
      message(SEND_ERROR "${form}: the log file has no diagnostics:\n${logged}")
    endif()
  endforeach()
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

# Errors name their cause, with the library's status once, and print nothing on standard output.
set(scratch "${CMAKE_CURRENT_BINARY_DIR}/kvectl-command-line")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}/a-directory")
file(WRITE "${scratch}/empty.bin" "")
expect_run("no such interface" 1 "^$" "^[^\n]*: mouse-profile: [^\n]*no interface 99 \\(status 0x[0-9A-F]+\\)\n$"
           mouse-profile 99)
expect_run("no such image" 1 "^$" "^[^\n]*: headset-flash: ${scratch}/missing.bin: no such file\n$"
           headset-flash "${scratch}/missing.bin")
expect_run("an image that is a directory" 1 "^$" "a-directory: not a regular file\n$" headset-verify "${scratch}/a-directory")
expect_run("an empty image" 1 "^$" "empty.bin: empty\n$" headset-flash -- "${scratch}/empty.bin")

# --json: one JSON document, or one object per line while watching.
if(EXPECTED_INTERFACES)
  expect_run("mouse-profile --json" 0 "^{[^\n]*}\n$" "^$" mouse-profile 3 --json)
  foreach(field number current name cpi activeCpiStep pollingIntervalMs liftOffDistanceTenthMm ledColor ledEffect)
    string(JSON value ERROR_VARIABLE json_error GET "${last_out}" ${field})
    if(json_error)
      message(SEND_ERROR "mouse-profile --json: no ${field}: ${json_error}\n${last_out}")
    endif()
  endforeach()
  string(JSON steps LENGTH "${last_out}" cpi)
  string(JSON name GET "${last_out}" name)
  if(NOT steps EQUAL 5 OR NOT name STREQUAL "Profile 1")
    message(SEND_ERROR "mouse-profile --json: ${steps} steps, name '${name}'\n${last_out}")
  endif()

  expect_run("watch --json" 0 "^({[^\n]*}\n)+$" "^$" --json watch 1)
  string(REGEX REPLACE "\n$" "" events "${last_out}")
  string(REPLACE "\n" ";" events "${events}")
  list(LENGTH events count)
  if(NOT count EQUAL EXPECTED_INTERFACES)
    message(SEND_ERROR "watch --json: ${count} events, expected ${EXPECTED_INTERFACES}:\n${last_out}")
  endif()
  foreach(event IN LISTS events)
    string(JSON kind ERROR_VARIABLE json_error GET "${event}" event)
    string(JSON handle ERROR_VARIABLE json_error GET "${event}" interface handle)
    if(json_error OR NOT kind STREQUAL "connected")
      message(SEND_ERROR "watch --json: not a connection event: '${event}' ${json_error}")
    endif()
  endforeach()

  # The bench's headset starts with the firmware that --old writes.
  execute_process(COMMAND ${HEADSET_IMAGE} --old "${scratch}/old.bin" OUTPUT_QUIET RESULT_VARIABLE status)
  expect_run("headset-verify --json" 0 "^{\"handle\": 2, \"holdsImage\": true}\n$" "^$"
             headset-verify --json "${scratch}/old.bin")
endif()
