# The platform the module is built against.
#
# qumo_platform carries the declarations the module compiles against, and
# qumo_platform_libraries the libraries it links: by default the stand-in's
# own (platform/ and the libraries built in standin/); with
# QUMO_PLATFORM=external, the headers in QUMO_PLATFORM_INCLUDE_DIR and the
# shared libraries QUMO_PLATFORM_LIBRARIES (a list of files), as imported
# targets. An external platform builds only the module and its tests; the
# tests then run the host program and tool QUMO_PLATFORM_WEBAPI and
# QUMO_PLATFORM_TOOL name.
add_library(qumo_platform INTERFACE)
target_link_libraries(qumo_platform INTERFACE PkgConfig::JSONCPP)
add_library(qumo_platform_libraries INTERFACE)

if(QUMO_PLATFORM STREQUAL "standin")
  target_include_directories(qumo_platform INTERFACE ${PROJECT_SOURCE_DIR}/platform)
  find_package(SQLite3 REQUIRED)
  # Howard Hinnant's date library, on the system's time zone database.
  find_package(date REQUIRED)
  add_subdirectory(standin)
  target_link_libraries(qumo_platform_libraries INTERFACE qumo_webapi_host qumo_system)
  set(QUMO_TEST_WEBAPI $<TARGET_FILE:qumo-webapi>)
  set(QUMO_TEST_TOOL $<TARGET_FILE:qumo-appliance>)
elseif(QUMO_PLATFORM STREQUAL "external")
  set(QUMO_PLATFORM_INCLUDE_DIR "" CACHE PATH "Headers of the external platform")
  set(QUMO_PLATFORM_LIBRARIES "" CACHE STRING "Shared libraries of the external platform")
  set(QUMO_PLATFORM_WEBAPI "" CACHE FILEPATH "The external platform's host program, for the tests")
  set(QUMO_PLATFORM_TOOL "" CACHE FILEPATH "The external platform's management tool, for the tests")
  if(NOT IS_DIRECTORY "${QUMO_PLATFORM_INCLUDE_DIR}")
    message(FATAL_ERROR "QUMO_PLATFORM=external needs QUMO_PLATFORM_INCLUDE_DIR, a directory of headers")
  endif()
  if(NOT QUMO_PLATFORM_LIBRARIES)
    message(FATAL_ERROR "QUMO_PLATFORM=external needs QUMO_PLATFORM_LIBRARIES, the platform's shared libraries")
  endif()
  target_include_directories(qumo_platform INTERFACE ${QUMO_PLATFORM_INCLUDE_DIR})
  foreach(library IN LISTS QUMO_PLATFORM_LIBRARIES)
    if(NOT EXISTS "${library}")
      message(FATAL_ERROR "the platform library ${library} does not exist")
    endif()
    # libNAME.so.N is the target NAME, as the stand-in's own are named.
    get_filename_component(target ${library} NAME_WE)
    string(REGEX REPLACE "^lib" "" target ${target})
    add_library(${target} SHARED IMPORTED)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION ${library}
      INTERFACE_INCLUDE_DIRECTORIES ${QUMO_PLATFORM_INCLUDE_DIR})
    target_link_libraries(qumo_platform_libraries INTERFACE ${target})
  endforeach()
  set(QUMO_TEST_WEBAPI ${QUMO_PLATFORM_WEBAPI})
  set(QUMO_TEST_TOOL ${QUMO_PLATFORM_TOOL})
else()
  message(FATAL_ERROR "QUMO_PLATFORM must be standin or external, not ${QUMO_PLATFORM}")
endif()
