cmake_minimum_required(VERSION 3.25)
# The dialog program's command line and start without a display: -DPROGRAM=<TavrinSystemUpdate>.
include(${CMAKE_CURRENT_LIST_DIR}/../ProgramRuns.cmake)
set(EXPECT_RUN_COMMAND ${CMAKE_COMMAND} -E env)

set(no_display --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM)
# --help and --version work without a display, on standard output, and do not open the dialog.
expect_run("--help" 0 "Usage: .*Exit status.*--version" "^$" ${no_display} ${PROGRAM} --help)
expect_run("--version" 0 "^TavrinSystemUpdate 1\\.0\\.0\\.1 \\(KVEdevice [0-9.]+\\)\n$" "^$" ${no_display} ${PROGRAM} --version)
expect_run("unknown option" 2 "^$" "Unknown option 'frobnicate'" ${no_display} ${PROGRAM} --frobnicate)
# No display at all, and a display that is not there: a message and status 3, not an abort.
expect_run("no display" 3 "^$" "there is no display to show the dialog on" ${no_display} ${PROGRAM})
expect_run("unreachable display" 3 "^$" "there is no display to show the dialog on" --unset=WAYLAND_DISPLAY
           QT_QPA_PLATFORM=xcb DISPLAY=:97 ${PROGRAM})
