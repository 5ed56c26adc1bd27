# How the test scripts run programs.
# expect_run(NAME STATUS STDOUT_REGEX STDERR_REGEX ARGS...): runs ${EXPECT_RUN_COMMAND} ARGS... as a
# user would (at most 60 s) and reports, without stopping the script, an exit status other than
# STATUS or standard output / standard error that do not match their regular expressions. What the
# program printed is left in last_out and last_err. Each test script sets EXPECT_RUN_COMMAND (the
# program, or a launcher and its arguments) before its first call.
function(expect_run name expected_status stdout_regex stderr_regex)
  execute_process(COMMAND ${EXPECT_RUN_COMMAND} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 60)
  if(NOT status STREQUAL "${expected_status}")
    message(SEND_ERROR "${name}: exit status ${status}, expected ${expected_status}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  if(NOT out MATCHES "${stdout_regex}")
    message(SEND_ERROR "${name}: standard output does not match '${stdout_regex}':\n${out}")
  endif()
  if(NOT err MATCHES "${stderr_regex}")
    message(SEND_ERROR "${name}: standard error does not match '${stderr_regex}':\n${err}")
  endif()
  set(last_out "${out}" PARENT_SCOPE)
  set(last_err "${err}" PARENT_SCOPE)
endfunction()

# run(COMMAND...): runs a step the test depends on; stops the script when it fails. Its standard
# output is left in run_out.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()
