# Install time: what the desktop entry names, for this install. The program by its full name (a
# desktop session's PATH may lack the prefix's bin/) and the image folder as the working directory.
# Values are written as the desktop entry format reads them: an Exec argument is quoted when it
# holds anything but plain path characters, and percent signs are doubled there.
if(IS_ABSOLUTE "${KVE_FIRMWARE_DIR}")
  set(kve_path "${KVE_FIRMWARE_DIR}")
else()
  set(kve_path "${KVE_INSTALL_PREFIX}/${KVE_FIRMWARE_DIR}")
endif()
set(kve_exec "${KVE_INSTALL_PREFIX}/${KVE_PROGRAM}")

string(REPLACE "%" "%%" kve_exec "${kve_exec}")
if(NOT kve_exec MATCHES "^[A-Za-z0-9/._+,:@=%-]+$")
  # Quoted; inside the quotes the characters " ` $ and \ are escaped.
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" kve_exec "${kve_exec}")
  set(kve_exec "\"${kve_exec}\"")
endif()
# Then the escapes of every string value.
foreach(kve_value kve_path kve_exec)
  string(REPLACE "\\" "\\\\" ${kve_value} "${${kve_value}}")
  string(REPLACE "\t" "\\t" ${kve_value} "${${kve_value}}")
  string(REPLACE "\n" "\\n" ${kve_value} "${${kve_value}}")
endforeach()
set(KVE_DESKTOP_PATH "${kve_path}")
set(KVE_DESKTOP_EXEC "${kve_exec}")
