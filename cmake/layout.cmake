# Where everything lands, installed and in the build tree alike: the build
# tree has the installed layout, so that the programs find the plug-in, the
# strings and the console by the same relative paths in both.
include(GNUInstallDirs)

set(QUMO_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/qumo/webapi)
set(QUMO_STRINGS_DIR ${QUMO_PLUGIN_DIR}/strings)
set(QUMO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/qumo)
set(QUMO_LIBEXEC_DIR ${CMAKE_INSTALL_LIBEXECDIR}/qumo)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_BINDIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})

# qumo_relative_path(VAR FROM TO): TO as seen from FROM, both relative to the
# prefix; "." when they are the same.
function(qumo_relative_path var from to)
  file(RELATIVE_PATH path /prefix/${from} /prefix/${to})
  if(path STREQUAL "")
    set(path .)
  endif()
  set(${var} ${path} PARENT_SCOPE)
endfunction()

qumo_relative_path(QUMO_MODULE_FROM_BINDIR ${CMAKE_INSTALL_BINDIR} ${QUMO_PLUGIN_DIR})
qumo_relative_path(QUMO_STRINGS_FROM_LIBDIR ${CMAKE_INSTALL_LIBDIR} ${QUMO_STRINGS_DIR})
qumo_relative_path(QUMO_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
qumo_relative_path(QUMO_LIBDIR_FROM_PLUGIN_DIR ${QUMO_PLUGIN_DIR} ${CMAKE_INSTALL_LIBDIR})

# Installed programs and plug-ins find the project's libraries beside them,
# wherever the tree is copied. They are linked with these run paths in the
# build tree too (BUILD_WITH_INSTALL_RPATH), which has the same layout: the
# build run path CMake would give them ends in an empty entry, kept as room
# for the rewrite at install, and an empty entry is the current directory.
set(QUMO_PROGRAM_RPATH "$ORIGIN/${QUMO_LIBDIR_FROM_BINDIR}")
set(QUMO_PLUGIN_RPATH "$ORIGIN/${QUMO_LIBDIR_FROM_PLUGIN_DIR}")
