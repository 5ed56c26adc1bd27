cmake_minimum_required(VERSION 3.25)
# kvectl's engine commands, run as a user would: -DKVECTL=<program>, -DBENCH=ON for the bench build
# (its virtual engine driver is present), OFF for the OS build on Linux (no engine driver).
include(${CMAKE_CURRENT_LIST_DIR}/../ProgramRuns.cmake)
set(EXPECT_RUN_COMMAND ${KVECTL})

# Bad descriptions are refused before anything is sent.
expect_run("bad event" 2 "^$" "not an event: button" engine-bind 1 button 5)
expect_run("bad button" 2 "^$" "button: out of range" engine-macro 1 button:0)
expect_run("bad wheel" 2 "^$" "not an event: wheel:left" engine-macro 1 wheel:left)
expect_run("bad id" 2 "^$" "ID: not a number" engine-bind 1 key:4 x)
expect_run("unknown handle" 1 "^$" "engine-bind: adding the binding: no interface 99999 \\(status 0x09E9FA11\\)\n$"
           engine-bind 99999 button:1 5)

if(BENCH)
  expect_run("restore" 0 "^restoring the driver's defaults: done\n$" "^$" engine-restore)
  expect_run("list" 0 "interface" "^$" list)
  string(REGEX MATCH "device handle ([0-9]+)" found "${last_out}")
  set(handle "${CMAKE_MATCH_1}")
  expect_run("macro" 0 "^adding the macro: done\n$" "^$" engine-macro ${handle} key:4 key:4 key:4:up wheel:down value:7)
  expect_run("binding" 0 "^adding the binding: done\n$" "^$" engine-bind ${handle} button:2 42)
  expect_run("clear" 0 "done\n$" "^$" engine-clear ${handle})
  expect_run("refused event" 1 "^$" "0x0BADDA7A" engine-bind ${handle} button:3 42)
  expect_run("fire" 0 "^command 3\ncommand 1\ncommand 2\n$" "^$" engine-fire 3 1 2)
  expect_run("fire --json" 0 "^{\"command\": 3}\n{\"command\": 1}\n$" "^$" engine-fire 3 --json 1)
else()
  expect_run("restore without a driver" 1 "^$" "the engine driver is not there or refused \\(status 0xCA11FA11\\)" engine-restore)
endif()
