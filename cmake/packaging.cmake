# Debian packages, one per install component (scripts/package builds them in
# a build tree of their own, which holds only what they ship):
#
#   package                   component  holds
#   qumo-disaster-recovery    module     the plug-in and its strings
#   libqumo-system1           system     the stand-in's system services library
#   libqumo-webapi-host1      host       the stand-in's web API host library
#   qumo-standin              standin    host program, tool, qumo-serve, console,
#                                        systemd unit, manual pages
#   qumo-standin-dev          dev        headers, .so links, CMake package
#
# and for each package with binaries its -dbgsym package, which holds their
# debug information (the binaries ship stripped). The texts of the packages
# are in cmake/debian/.
if(NOT QUMO_PLATFORM STREQUAL "standin")
  return()
endif()

set(QUMO_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(QUMO_PACKAGES
  module:qumo-disaster-recovery
  system:libqumo-system1
  host:libqumo-webapi-host1
  standin:qumo-standin
  dev:qumo-standin-dev)

# The Debian version is the changelog's newest entry: the project's version
# and the package revision.
file(STRINGS ${QUMO_DEBIAN_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^qumo-disaster-recovery \\(([0-9][^ )-]*)-([^ )-]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog does not begin with an entry "
    "\"qumo-disaster-recovery (VERSION-REVISION) ...\": ${changelog_head}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "the newest entry of cmake/debian/changelog is for version "
    "${CMAKE_MATCH_1}, the project's version is ${PROJECT_VERSION}: add an entry")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
set(QUMO_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qumo-disaster-recovery)
set(CPACK_PACKAGE_VENDOR "QUMO")
set(CPACK_PACKAGE_CONTACT "QUMO disaster recovery developers <dr@qumo.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${QUMO_PACKAGE_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEBIAN_PACKAGE_SOURCE qumo-disaster-recovery)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# dpkg-shlibdeps adds the shared libraries the binaries need, with their
# versions. The stand-in's own libraries are named below instead; the
# plug-in's package does not depend on them, since on the appliance the
# platform provides them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
# Stripped binaries; their debug information goes to the -dbgsym packages.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The libraries' shlibs files: a program linked against version V of a
# library needs that version or a later one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

qumo_gzip(${QUMO_DEBIAN_DIR}/changelog changelog.Debian.gz QUMO_CHANGELOG_GZ)
set(CPACK_COMPONENTS_ALL)
foreach(entry ${QUMO_PACKAGES})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 package)
  string(TOUPPER ${component} COMPONENT)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  set(package_dir ${QUMO_DEBIAN_DIR}/${package})
  file(READ ${package_dir}/description CPACK_DEBIAN_${COMPONENT}_DESCRIPTION)
  # Every package carries the copyright and the changelog, and the
  # overrides of the lintian warnings it explains, if any.
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${package})
  install(FILES ${QUMO_DEBIAN_DIR}/copyright ${QUMO_CHANGELOG_GZ}
    DESTINATION ${doc_dir} COMPONENT ${component})
  if(EXISTS ${package_dir}/lintian-overrides)
    install(FILES ${package_dir}/lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package}
      COMPONENT ${component})
  endif()
endforeach()

# The shared libraries: the ldconfig trigger updates the loader's cache.
foreach(COMPONENT SYSTEM HOST)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_CONTROL_EXTRA ${QUMO_DEBIAN_DIR}/triggers)
endforeach()
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

# The web API's account, qumo-webapi, comes from a sysusers.d file that the
# postinst hands to systemd-sysusers: the account is declared where the
# system looks for it, made the same way at boot should /etc be reset, and
# made in the root dpkg installs into when that is not / (DPKG_ROOT), which
# adduser cannot do.
install(FILES ${QUMO_DEBIAN_DIR}/qumo-standin/sysusers.conf
  DESTINATION lib/sysusers.d RENAME qumo-webapi.conf
  COMPONENT standin)
set(CPACK_DEBIAN_STANDIN_PACKAGE_CONTROL_EXTRA ${QUMO_DEBIAN_DIR}/qumo-standin/postinst)
set(CPACK_DEBIAN_STANDIN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_STANDIN_PACKAGE_DEPENDS
  "qumo-disaster-recovery (= ${QUMO_DEBIAN_VERSION}), libqumo-system1 (= ${QUMO_DEBIAN_VERSION}), libqumo-webapi-host1 (= ${QUMO_DEBIAN_VERSION}), lighttpd, systemd | systemd-standalone-sysusers")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libqumo-system1 (= ${QUMO_DEBIAN_VERSION}), libqumo-webapi-host1 (= ${QUMO_DEBIAN_VERSION}), libjsoncpp-dev")

# What CPack 3.25 gets wrong is put right after it (see the script).
set(CPACK_POST_BUILD_SCRIPTS ${QUMO_DEBIAN_DIR}/finish-packages.cmake)

include(CPack)
