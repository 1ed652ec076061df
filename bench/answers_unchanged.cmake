# Checks that the stand-in's dump of a generated log, and the answers of
# list and export on it, are byte for byte those recorded in
# answers_unchanged.sha256: the log's speed may change, its answers may not.
# Two logs: one of 20,000 records with every order, and one large enough
# for the work done in parts. The bytes are hashed as they are written
# (line ends included), but for the host name in the dump's fourth field
# and the time in an export's file name.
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
file(MAKE_DIRECTORY ${WORK})
file(CHMOD ${WORK} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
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

cmake_host_system_information(RESULT host QUERY HOSTNAME)
set(actual "")

# The digest of what |ARGN| writes, the host name in a dump's fourth field
# and the time in an export's file name taken out; through a pipe, so that
# a large answer is never held as a string here.
function(digest_of out)
  execute_process(COMMAND ${ARGN}
    COMMAND env LC_ALL=C sed -E
      "s/\t${host}\t/\t-\t/;s/(filename=\"[^\"]*)-[0-9]+-[0-9]+-[0-9]+-[0-9]+-[0-9]+-[0-9]+\\./\\1-TIME./"
    COMMAND sha256sum
    RESULTS_VARIABLE statuses OUTPUT_VARIABLE hash ERROR_VARIABLE err)
  foreach(status IN LISTS statuses)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "answers_unchanged: failed (${statuses}): ${ARGN}\n${err}")
    endif()
  endforeach()
  string(REGEX REPLACE " .*" "" hash "${hash}")
  set(${out} ${hash} PARENT_SCOPE)
endfunction()

# Generates and imports a log of |records| into a new state root and adds
# the digest of its dump, named |prefix|dump.
macro(new_log prefix records)
  file(REMOVE_RECURSE ${WORK}/root)
  file(MAKE_DIRECTORY ${WORK}/root)
  file(CHMOD ${WORK}/root PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  run(${BENCH} --case generate ${WORK}/import.txt ${records})
  run(${BENCH} --case import ${WORK}/import.txt)
  run(${BENCH} --case dump ${WORK}/dump.txt)
  digest_of(hash cat ${WORK}/dump.txt)
  string(APPEND actual "${prefix}dump ${hash}\n")
endmacro()

macro(answer name)
  digest_of(hash ${WEBAPI} --module ${MODULE} api=QUMO.DisasterRecovery.Log
    version=1 ${ARGN})
  string(APPEND actual "${name} ${hash}\n")
endmacro()

new_log("" 20000)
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

# A log large enough to be read, ordered and written in several parts on a
# machine with several processors.
new_log("large:" 300000)
foreach(word none timeout größe)
  set(keyword ${word})
  if(word STREQUAL "none")
    set(keyword "")
  endif()
  foreach(by time user level)
    answer("large:list:${word}:${by}:DESC" method=list limit=40 offset=1000
      sort_by=${by} sort_dir=DESC keyword=${keyword})
  endforeach()
  foreach(type csv html)
    answer("large:export:${word}:${type}" method=export exporttype=${type}
      keyword=${keyword})
  endforeach()
endforeach()
answer("large:export:event:ASC:csv" method=export exporttype=csv
  sort_by=event sort_dir=ASC)
answer("large:list:all" method=list)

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
