# The Debian package, made by CPack from the install rules: `cpack -G DEB` in the build tree
# gives kurvana_VERSION_ARCH.deb, for /usr. Depends: gnuplot (Kurvana draws with it; the X11
# terminal for windows), and the shared libraries the programs link (libc, libstdc++, the
# omniORB runtime when the bridge is built), found by dpkg-shlibdeps when it is installed
# (dpkg-dev), named here otherwise.
set(CPACK_PACKAGE_NAME kurvana)
set(CPACK_PACKAGE_VENDOR "Kurvana developers")
set(CPACK_PACKAGE_CONTACT "Kurvana developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live plots of RT-component data with gnuplot")
# The Debian description: the summary line, then these lines (CPack indents them).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Kurvana is a data-flow RT-component that plots the sequences of numbers that\n"
    "other components send it, redrawn by gnuplot as samples arrive. The package\n"
    "holds the component (Kurvana.so), signal and line source components, the host\n"
    "rtcd that loads them, ready configurations in /usr/share/kurvana/examples, and\n"
    "the framework layer with its headers, CMake and pkg-config files for building\n"
    "components of your own.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Programs and libraries without their debugging information.
set(CPACK_STRIP_FILES ON)

find_program(KURVANA_DPKG_DEB dpkg-deb)
find_program(KURVANA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KURVANA_DPKG_DEB)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kurvana developers")
set(_kurvana_depends "gnuplot-x11 | gnuplot")
if(KURVANA_DPKG_SHLIBDEPS)
  # Our own libraries are found in the package through the programs' $ORIGIN run paths.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(APPEND _kurvana_depends ", libc6, libstdc++6, libgcc-s1")
  if(TARGET kurvana_rtm_corba)
    string(APPEND _kurvana_depends ", libomniorb4-2, libomnithread4")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_kurvana_depends}")
if(TARGET kurvana_rtm_corba)
  # A naming service to find the components on the network.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "omniorb-nameserver")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/")

include(CPack)
