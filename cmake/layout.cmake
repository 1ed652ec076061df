# Where everything lands, installed and in the build tree alike: the build
# tree has the installed layout, so that the programs find the plug-in, the
# strings and the console by the same relative paths in both.

# The shared libraries go to Debian's multiarch directory
# (lib/x86_64-linux-gnu), whatever the prefix; GNUInstallDirs would choose it
# only for the prefix /usr. A CMAKE_INSTALL_LIBDIR given on the command line
# wins.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
    "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})")
endif()
include(GNUInstallDirs)

# The plug-in directory is the host's, lib/qumo/webapi beside the programs'
# bin/, on every architecture.
set(QUMO_PLUGIN_DIR lib/qumo/webapi)
set(QUMO_STRINGS_DIR ${QUMO_PLUGIN_DIR}/strings)
set(QUMO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/qumo)
set(QUMO_LIBEXEC_DIR ${CMAKE_INSTALL_LIBEXECDIR}/qumo)
set(QUMO_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/qumo)
# The CMake package of the platform that the -dev package installs.
set(QUMO_PLATFORM_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QumoPlatform)
set(QUMO_SYSTEMD_UNIT_DIR lib/systemd/system)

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


# The prefix of the Debian packages; the systemd unit names the server there.
set(QUMO_PACKAGE_PREFIX /usr)

# qumo_gzip(SOURCE NAME VAR): SOURCE compressed into the build tree as NAME
# (its path in VAR), as Debian wants manual pages and changelogs: gzip -9
# without a name or time stamp, so that every build gives the same bytes.
function(qumo_gzip source name var)
  get_filename_component(source ${source} ABSOLUTE)
  set(output_dir ${PROJECT_BINARY_DIR}/compressed)
  file(MAKE_DIRECTORY ${output_dir})
  string(MAKE_C_IDENTIFIER "qumo_gzip_${name}" target)
  add_custom_command(OUTPUT ${output_dir}/${name}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip ${source} ${output_dir}/${name}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output_dir}/${name})
  set(${var} ${output_dir}/${name} PARENT_SCOPE)
endfunction()

# qumo_install_man_page(PAGE COMPONENT): the manual page PAGE (NAME.SECTION)
# in its section's directory.
function(qumo_install_man_page page component)
  string(REGEX MATCH "[0-9]$" section ${page})
  qumo_gzip(${page} ${page}.gz compressed)
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${component})
endfunction()
