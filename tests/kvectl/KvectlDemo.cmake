cmake_minimum_required(VERSION 3.25)
# kvectl-bench demo, run many times in a row: every run must hear each change it makes.
# -DKVECTL=<program> -DRUNS=<count>
set(failures 0)
foreach(run RANGE 1 ${RUNS})
  execute_process(COMMAND ${KVECTL} demo RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 60)
  if(NOT status EQUAL 0)
    math(EXPR failures "${failures} + 1")
    message("run ${run}: exit status ${status}\nstdout:\n${out}\nstderr:\n${err}")
  elseif(NOT out MATCHES "disconnected handle [0-9]+  046A:0011.*the library now knows:\n(device [^\n]*\n)+3 interface\\(s\\)\n$")
    math(EXPR failures "${failures} + 1")
    message("run ${run}: unexpected output:\n${out}")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${RUNS} demo runs failed")
endif()
