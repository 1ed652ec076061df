# Fails when a module unit test links a library of the stand-in: run as
# cmake -DTARGET_LINKS=... -DBINARIES=... -P links_no_standin.cmake.
# TARGET_LINKS holds the stand-in libraries found among the targets' link
# libraries at configure time ("test:library" items, '|'-separated);
# BINARIES the built test programs ('|'-separated), whose dynamic section
# must need none of the stand-in's shared libraries.
set(failures "")
string(REPLACE "|" ";" target_links "${TARGET_LINKS}")
foreach(item IN LISTS target_links)
  if(item)
    list(APPEND failures "links ${item}")
  endif()
endforeach()
string(REPLACE "|" ";" binaries "${BINARIES}")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND readelf -d ${binary} OUTPUT_VARIABLE dynamic
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(APPEND failures "readelf -d ${binary} failed")
    continue()
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dynamic}")
  foreach(line IN LISTS needed)
    if(line MATCHES "\\[(libqumo[^]]*|libsqlite3[^]]*|libdate[^]]*)\\]")
      list(APPEND failures "${binary} needs ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "module unit tests on the stand-in:\n  ${text}")
endif()
list(LENGTH binaries count)
message(STATUS "${count} module unit tests link the fake platform alone")
