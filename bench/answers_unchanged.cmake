# Checks that the stand-in's dump of a generated log, and the answers of
# list and export on it, are byte for byte those recorded in
# answers_unchanged.sha256: the log's speed may change, its answers may not.
# The host name in the dump's fourth field, and the time in an export's
# file name, are taken out before hashing.
#
# cmake -DBENCH=... -DWEBAPI=... -DMODULE=... -DWORK=... -DEXPECTED=...
#       [-DRECORD=ON] -P answers_unchanged.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BENCH WEBAPI MODULE WORK EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "answers_unchanged: -D${var}= is missing")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/root)
file(CHMOD ${WORK} ${WORK}/root PERMISSIONS OWNER_READ OWNER_WRITE
  OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(ENV{QUMO_ROOT} ${WORK}/root)
set(ENV{TZ} UTC)
unset(ENV{QUMO_FAIL})
unset(ENV{QUMO_DELAY})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "answers_unchanged: failed (${status}): ${ARGN}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run(${BENCH} --case generate ${WORK}/import.txt 20000)
run(${BENCH} --case import ${WORK}/import.txt)
run(${BENCH} --case dump ${WORK}/dump.txt)

cmake_host_system_information(RESULT host QUERY HOSTNAME)
file(READ ${WORK}/dump.txt dump)
string(REPLACE "\t${host}\t" "\t-\t" dump "${dump}")
string(SHA256 hash "${dump}")
set(actual "dump ${hash}\n")

function(answer name)
  run(${WEBAPI} --module ${MODULE} api=QUMO.DisasterRecovery.Log version=1 ${ARGN})
  # An export's file name carries the time of the request.
  string(REGEX REPLACE "(filename=\"[^\"]*)-[0-9]+-[0-9]+-[0-9]+-[0-9]+-[0-9]+-[0-9]+\\."
    "\\1-TIME." output "${run_output}")
  string(SHA256 hash "${output}")
  set(actual "${actual}${name} ${hash}\n" PARENT_SCOPE)
endfunction()

foreach(word none timeout größe 同步 SØREN)
  set(keyword ${word})
  if(word STREQUAL "none")
    set(keyword "")
  endif()
  foreach(by time user event level)
    foreach(dir ASC DESC)
      answer("list:${word}:${by}:${dir}" method=list limit=40 offset=100
        sort_by=${by} sort_dir=${dir} keyword=${keyword})
    endforeach()
  endforeach()
  foreach(type csv html)
    answer("export:${word}:${type}" method=export exporttype=${type}
      keyword=${keyword})
  endforeach()
endforeach()
answer("list:all" method=list)

if(RECORD)
  file(WRITE ${EXPECTED} "${actual}")
  message(STATUS "answers_unchanged: recorded ${EXPECTED}")
else()
  file(READ ${EXPECTED} expected)
  if(NOT actual STREQUAL expected)
    file(WRITE ${WORK}/actual.sha256 "${actual}")
    message(FATAL_ERROR "answers_unchanged: the answers differ from ${EXPECTED}; "
      "these are in ${WORK}/actual.sha256")
  endif()
  file(REMOVE_RECURSE ${WORK})
endif()
