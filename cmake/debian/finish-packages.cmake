# CPack post-build script: puts right what CPack 3.25 (Debian 12) gets wrong
# in the packages it has just made, by unpacking and repacking them with
# dpkg-deb:
#
# - a library package gets a postinst and a postrm that call ldconfig, and
#   no switch leaves them out; the ldconfig trigger (cmake/debian/triggers)
#   does that work, so the scripts go;
# - a -dbgsym package lists its files in md5sums by their path in CPack's
#   staging directory, and has no documents: its md5sums are written anew,
#   and its documentation directory links to that of the package it
#   belongs to.
cmake_minimum_required(VERSION 3.25)

# The script CPack writes for a package with a library under /usr/lib, in
# its postinst (configure) and postrm (remove): nothing else.
function(qumo_is_cpack_ldconfig_script file result)
  file(READ ${file} text)
  string(REGEX REPLACE "\n+" "\n" text "${text}")
  set(${result} FALSE PARENT_SCOPE)
  if(text MATCHES "^#!/bin/sh\nset -e\nif \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n$")
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(qumo_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "finish-packages: ${ARGN} failed: ${error}")
  endif()
endfunction()

# Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up, and
# one per directory or link.
function(qumo_installed_size tree result)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true ${tree}/*)
  set(size 0)
  foreach(entry ${entries})
    if(entry MATCHES "^${tree}/DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK ${entry} OR IS_DIRECTORY ${entry})
      math(EXPR size "${size} + 1")
    else()
      file(SIZE ${entry} bytes)
      math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  set(${result} ${size} PARENT_SCOPE)
endfunction()

function(qumo_finish_dbgsym tree package)
  # As debhelper makes them: the documents are those of the package whose
  # debug information this is, which it depends on in the same version.
  string(REGEX REPLACE "-dbgsym$" "" parent ${package})
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${parent} ${tree}/usr/share/doc/${package} SYMBOLIC)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  set(md5sums "")
  foreach(file ${files})
    if(IS_SYMLINK ${tree}/${file})
      continue()
    endif()
    file(MD5 ${tree}/${file} sum)
    string(APPEND md5sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
  qumo_installed_size(${tree} size)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+" "\nInstalled-Size: ${size}" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
endfunction()

foreach(deb ${CPACK_PACKAGE_FILES})
  get_filename_component(name ${deb} NAME)
  string(REGEX REPLACE "_.*" "" package ${name})
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  qumo_run(dpkg-deb --raw-extract ${deb} ${tree})
  set(changed FALSE)
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      qumo_is_cpack_ldconfig_script(${tree}/DEBIAN/${script} ldconfig_only)
      if(ldconfig_only)
        file(REMOVE ${tree}/DEBIAN/${script})
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(package MATCHES "-dbgsym$")
    qumo_finish_dbgsym(${tree} ${package})
    set(changed TRUE)
  endif()
  if(changed)
    qumo_run(dpkg-deb --root-owner-group --build ${tree} ${deb})
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
