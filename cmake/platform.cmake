# The platform the module is built against.
#
# qumo_platform carries the declarations the module compiles against, and
# qumo_platform_libraries the libraries it links: by default the stand-in's
# own (platform/ and the libraries built in standin/); with
# QUMO_PLATFORM=external, those of an installed platform, found with
# find_package(QumoPlatform) (CMAKE_PREFIX_PATH or QumoPlatform_DIR say
# where; the stand-in's -dev package installs one). An external platform
# builds only the module and its tests; the tests run the host program and
# tool that the platform's package names (QumoPlatform::qumo-webapi and
# QumoPlatform::qumo-appliance), or QUMO_PLATFORM_WEBAPI and
# QUMO_PLATFORM_TOOL when set.

# qumo_test_program(VAR GIVEN NAME): the program the tests run, GIVEN when
# set, else the platform package's imported QumoPlatform::NAME.
function(qumo_test_program var given name)
  if(given)
    set(${var} ${given} PARENT_SCOPE)
  elseif(TARGET QumoPlatform::${name})
    set(${var} $<TARGET_FILE:QumoPlatform::${name}> PARENT_SCOPE)
  elseif(QUMO_BUILD_TESTS)
    message(FATAL_ERROR "the tests need the platform's ${name}: install it beside the "
      "platform's CMake package, or name it with QUMO_PLATFORM_WEBAPI or QUMO_PLATFORM_TOOL")
  endif()
endfunction()

add_library(qumo_platform_libraries INTERFACE)

if(QUMO_PLATFORM STREQUAL "standin")
  # The declarations, as the stand-in's CMake package exports them
  # (QumoPlatform::headers).
  add_library(qumo_platform INTERFACE)
  target_include_directories(qumo_platform INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform>
    $<INSTALL_INTERFACE:${QUMO_INCLUDE_DIR}>)
  target_link_libraries(qumo_platform INTERFACE
    $<BUILD_INTERFACE:PkgConfig::JSONCPP> $<INSTALL_INTERFACE:JsonCpp::JsonCpp>)
  set_target_properties(qumo_platform PROPERTIES EXPORT_NAME headers)
  find_package(SQLite3 REQUIRED)
  # Howard Hinnant's date library, on the system's time zone database.
  find_package(date REQUIRED)
  add_subdirectory(standin)
  target_link_libraries(qumo_platform_libraries INTERFACE qumo_webapi_host qumo_system)
  set(QUMO_TEST_WEBAPI $<TARGET_FILE:qumo-webapi>)
  set(QUMO_TEST_TOOL $<TARGET_FILE:qumo-appliance>)
elseif(QUMO_PLATFORM STREQUAL "external")
  find_package(QumoPlatform ${PROJECT_VERSION_MAJOR} CONFIG REQUIRED)
  add_library(qumo_platform INTERFACE)
  target_link_libraries(qumo_platform INTERFACE QumoPlatform::headers)
  target_link_libraries(qumo_platform_libraries INTERFACE
    QumoPlatform::webapi_host QumoPlatform::system)
  # The tests that read the stand-in's records link its libraries by the
  # names they have in this tree.
  add_library(qumo_webapi_host ALIAS QumoPlatform::webapi_host)
  add_library(qumo_system ALIAS QumoPlatform::system)
  set(QUMO_PLATFORM_WEBAPI "" CACHE FILEPATH
    "The external platform's host program, for the tests (default: QumoPlatform::qumo-webapi)")
  set(QUMO_PLATFORM_TOOL "" CACHE FILEPATH
    "The external platform's management tool, for the tests (default: QumoPlatform::qumo-appliance)")
  qumo_test_program(QUMO_TEST_WEBAPI "${QUMO_PLATFORM_WEBAPI}" qumo-webapi)
  qumo_test_program(QUMO_TEST_TOOL "${QUMO_PLATFORM_TOOL}" qumo-appliance)
else()
  message(FATAL_ERROR "QUMO_PLATFORM must be standin or external, not ${QUMO_PLATFORM}")
endif()
