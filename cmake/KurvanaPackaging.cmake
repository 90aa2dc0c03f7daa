# The Debian packages, made by CPack from the install rules' components: `cpack -G DEB` in a
# build tree configured for the prefix /usr gives, for VERSION and ARCH,
#   kurvana_VERSION_ARCH.deb                the programs, modules, examples, manual pages
#   libkurvana-rtm1_VERSION_ARCH.deb        the framework layer's shared library
#   libkurvana-rtm-corba1_VERSION_ARCH.deb  the network bridge's, when it is built
#   kurvana-dev_VERSION_ARCH.deb            headers, base library, CMake and pkg-config files
# A shared library goes in a package named after its soname, and files for building other
# components in a -dev package, so that each can be installed, and upgraded, on its own.
# Depends: gnuplot (Kurvana draws with it; the X11 terminal for windows), our own packages of
# this very version, and the system libraries the programs link (libc, libstdc++, the omniORB
# runtime when the bridge is built), found by dpkg-shlibdeps when it is installed (dpkg-dev),
# named here otherwise.
set(KURVANA_PACKAGE_MAINTAINER "Kurvana Project <kurvana@users.noreply.invalid>"
    CACHE STRING "The Maintainer of the Debian packages: a name and an address")
if(NOT KURVANA_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR
    "KURVANA_PACKAGE_MAINTAINER '${KURVANA_PACKAGE_MAINTAINER}' is not of the form 'Name <user@host>'")
endif()

set(CPACK_PACKAGE_NAME kurvana)
set(CPACK_PACKAGE_VENDOR "Kurvana developers")
set(CPACK_PACKAGE_CONTACT "${KURVANA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's Description is its component's: the first line is its synopsis. (A summary
# set here would come first in every one of them.)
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

# One package per component; the other generators keep one archive of everything.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime rtm dev)
if(TARGET kurvana_rtm_corba)
  list(APPEND CPACK_COMPONENTS_ALL corba)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KURVANA_PACKAGE_MAINTAINER}")
# Built here, so a native package: its Version is the project's, without a Debian revision.
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
if(KURVANA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_RTM_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_CORBA_PACKAGE_SHLIBDEPS ON)
endif()
set(_kurvana_same_version "(= ${PROJECT_VERSION})")
# dpkg-shlibdeps runs in each package's staging folder; our own libraries are in the sibling
# folders of their packages (and named in Depends below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "../rtm${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}"
    "../corba${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")

# The programs' package.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kurvana)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION science)
set(_kurvana_depends "gnuplot-x11 | gnuplot, libkurvana-rtm1 ${_kurvana_same_version}")
if(TARGET kurvana_rtm_corba)
  string(APPEND _kurvana_depends ", libkurvana-rtm-corba1 ${_kurvana_same_version}")
  # A naming service to find the components on the network.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "omniorb-nameserver")
endif()
set(_kurvana_system_libraries "libc6, libstdc++6, libgcc-s1")
if(NOT KURVANA_DPKG_SHLIBDEPS)
  string(APPEND _kurvana_depends ", ${_kurvana_system_libraries}")
  if(TARGET kurvana_rtm_corba)
    string(APPEND _kurvana_depends ", libomniorb4-2, libomnithread4")
  endif()
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${_kurvana_depends}")
string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "live plots of RT-component data with gnuplot\n"
    "Kurvana is a data-flow RT-component that plots the sequences of numbers that\n"
    "other components send it, redrawn by gnuplot as samples arrive. This package\n"
    "holds the component (Kurvana.so), signal and line source components, the host\n"
    "rtcd that loads them, the one-line plot front end kurvana, the network tool\n"
    "rtlink, and ready configurations in /usr/share/kurvana/examples.")

# The shared libraries: each tells dpkg-shlibdeps which package provides it (a shlibs file,
# written here: CPack's own would be asked of every package, modules without a soname too),
# and asks for one rebuild of the linker cache (an ldconfig trigger, not a call in a script).
# CPack writes postinst and postrm scripts that call ldconfig unless the control files name
# their own; the names are enough: a listed file that does not exist is not packed (CPack
# says so in one warning each).
set(_kurvana_deb_dir ${PROJECT_SOURCE_DIR}/cmake/debian)
set(_kurvana_debian_out ${PROJECT_BINARY_DIR}/debian)
# kurvana_library_package(COMPONENT PACKAGE LIBRARY): the control files of PACKAGE, which holds
# libLIBRARY.so.SOVERSION.
function(kurvana_library_package component package library)
  string(TOUPPER ${component} _upper)
  set(_dir ${_kurvana_debian_out}/${component})
  file(WRITE ${_dir}/shlibs
       "${library} ${PROJECT_VERSION_MAJOR} ${package} (= ${PROJECT_VERSION})\n")
  set(CPACK_DEBIAN_${_upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${_upper}_PACKAGE_SECTION libs PARENT_SCOPE)
  set(CPACK_DEBIAN_${_upper}_PACKAGE_CONTROL_EXTRA ${_dir}/shlibs ${_kurvana_deb_dir}/triggers
      ${_dir}/postinst ${_dir}/postrm PARENT_SCOPE)
endfunction()
kurvana_library_package(rtm libkurvana-rtm1 libkurvana_rtm)
if(NOT KURVANA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_RTM_PACKAGE_DEPENDS "${_kurvana_system_libraries}")
endif()
string(CONCAT CPACK_COMPONENT_RTM_DESCRIPTION
    "Kurvana's RT-component framework layer (shared library)\n"
    "The component runtime of Kurvana: data types, ports, configuration, components,\n"
    "execution contexts and the manager, used by the host rtcd and by the modules\n"
    "it loads.")
kurvana_library_package(corba libkurvana-rtm-corba1 libkurvana_rtm_corba)
set(CPACK_DEBIAN_CORBA_PACKAGE_DEPENDS "libkurvana-rtm1 ${_kurvana_same_version}")
if(NOT KURVANA_DPKG_SHLIBDEPS)
  string(APPEND CPACK_DEBIAN_CORBA_PACKAGE_DEPENDS
         ", ${_kurvana_system_libraries}, libomniorb4-2, libomnithread4")
endif()
string(CONCAT CPACK_COMPONENT_CORBA_DESCRIPTION
    "Kurvana's CORBA network bridge (shared library)\n"
    "Serves the components of the host rtcd on the CORBA wire of OpenRTM-aist 1.2\n"
    "and 2.0, so that other components and tools find them in a naming service.")

# Files for building components of one's own.
set(CPACK_DEBIAN_DEV_PACKAGE_NAME kurvana-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkurvana-rtm1 ${_kurvana_same_version}")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "kurvana")
string(CONCAT CPACK_COMPONENT_DEV_DESCRIPTION
    "Kurvana's RT-component framework layer (development files)\n"
    "Headers, the base library, the CMake package KurvanaRTM and the pkg-config\n"
    "file kurvana-rtm, for building components that rtcd loads; the example\n"
    "/usr/share/kurvana/examples/out-of-tree (in the kurvana package) is one.")

# Each package's /usr/share/doc/PACKAGE holds its copyright, in Debian's machine-readable
# format (the licence is LICENSE's), and its changelog. Only the packages carry them
# (EXCLUDE_FROM_ALL): a plain `cmake --install` has README.md and LICENSE.
set(KURVANA_DEB_SOURCE kurvana)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _kurvana_copyright_line REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright (\\([cC]\\) )?" "" _kurvana_copyright "${_kurvana_copyright_line}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _kurvana_license)
# The text after the first line ("MIT License"), each line indented, blank lines as " .".
string(REGEX REPLACE "^[^\n]*\n\n" "" _kurvana_license "${_kurvana_license}")
string(REGEX REPLACE "\n+$" "" _kurvana_license "${_kurvana_license}")
string(REPLACE "\n\n" "\n.\n" _kurvana_license "${_kurvana_license}")
string(REPLACE "\n" "\n " _kurvana_license "${_kurvana_license}")
file(WRITE ${_kurvana_debian_out}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Kurvana\n"
  "\n"
  "Files: *\n"
  "Copyright: ${_kurvana_copyright}\n"
  "License: Expat\n"
  " ${_kurvana_license}\n")
configure_file(${_kurvana_deb_dir}/changelog.in ${_kurvana_debian_out}/changelog @ONLY)
execute_process(
  COMMAND gzip -9 -n -c ${_kurvana_debian_out}/changelog
  OUTPUT_FILE ${_kurvana_debian_out}/changelog.gz
  RESULT_VARIABLE _kurvana_gzip)
if(NOT _kurvana_gzip EQUAL 0)
  message(FATAL_ERROR "cannot compress ${_kurvana_debian_out}/changelog: gzip said ${_kurvana_gzip}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${_kurvana_deb_dir}/changelog.in)
foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${_component} _upper)
  install(FILES ${_kurvana_debian_out}/copyright ${_kurvana_debian_out}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}
    COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/")

include(CPack)
