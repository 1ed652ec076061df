# Debian packages (cpack -G DEB in the build directory): the plug-in alone,
# and the stand-in appliance with the console, which needs the plug-in.
# Each package is one install component.
if(NOT QUMO_PLATFORM STREQUAL "standin")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qumo-disaster-recovery)
set(CPACK_PACKAGE_VENDOR "QUMO")
set(CPACK_PACKAGE_CONTACT "QUMO disaster recovery developers <dr@qumo.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL module standin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# dpkg-shlibdeps adds the shared libraries the binaries need, with their
# versions. The stand-in's own libraries are not another package's: the
# stand-in package holds them, and on the appliance the platform does.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})

set(CPACK_DEBIAN_MODULE_PACKAGE_NAME qumo-disaster-recovery)
set(CPACK_COMPONENT_MODULE_DESCRIPTION
  "Disaster-recovery plug-in of the web API host\nQUMO.DisasterRecovery.so and its strings: the disaster-recovery log and the snapshot retention policy, for the appliance's web API host.")

set(CPACK_DEBIAN_STANDIN_PACKAGE_NAME qumo-standin)
set(CPACK_COMPONENT_STANDIN_DESCRIPTION
  "Stand-in appliance and web console for the disaster-recovery plug-in\nThe host program qumo-webapi, the management tool qumo-appliance, the stand-in's libraries and headers, the web console and qumo-serve, which serves them with lighttpd on the loopback interface.")
set(CPACK_DEBIAN_STANDIN_PACKAGE_DEPENDS
  "qumo-disaster-recovery (= ${PROJECT_VERSION}), lighttpd, curl, openssl")

include(CPack)
