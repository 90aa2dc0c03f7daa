# What `cmake --install` puts where (folders from cmake/KurvanaInstallDirs.cmake):
#   bin/                       rtcd, kurvana, rtlink (with the bridge)
#   LIBDIR/                    libkurvana_rtm.so.N (and libkurvana_rtm_corba.so.N), libkurvana_base.a
#   LIBDIR/kurvana/modules/    Kurvana.so, SignalSource.so, LineSource.so
#   include/rtm, include/kurvana   the framework's headers and the base library's they use
#   LIBDIR/cmake/KurvanaRTM/, LIBDIR/pkgconfig/kurvana-rtm.pc   for third parties' components
#   share/kurvana/examples/    the ready configurations, their gnuplot scripts, out-of-tree/
#   share/doc/kurvana/         README.md, LICENSE
#   share/man/man1/            rtcd.1.gz, kurvana.1.gz, rtlink.1.gz (with the bridge)
# Every installed path is relative to its own place, so the tree works wherever it is put.
#
# Each rule names its component, which the Debian packages follow (cmake/KurvanaPackaging.cmake):
#   runtime  the programs, modules, examples and documents
#   rtm      libkurvana_rtm.so.N;  corba  libkurvana_rtm_corba.so.N
#   dev      headers, the base library, the .so link, the CMake and pkg-config files
# Rules without one fall into runtime (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME).
include(CMakePackageConfigHelpers)

# Shared libraries carry their version; installed programs and modules find them next to
# themselves, not in the build tree.
set_target_properties(kurvana_rtm PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME rtm)
set_target_properties(kurvana_base PROPERTIES EXPORT_NAME base)
kurvana_install_relative(_kurvana_lib_from_bin ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
kurvana_install_relative(_kurvana_lib_from_modules ${KURVANA_INSTALL_MODULEDIR} ${CMAKE_INSTALL_LIBDIR})
set_target_properties(rtcd kurvana PROPERTIES INSTALL_RPATH "$ORIGIN/${_kurvana_lib_from_bin}")
set(_kurvana_modules Kurvana kurvana_signal_source kurvana_line_source)
set_target_properties(${_kurvana_modules} PROPERTIES INSTALL_RPATH "$ORIGIN/${_kurvana_lib_from_modules}")

# The framework layer, exported for find_package(KurvanaRTM): KurvanaRTM::rtm, whose public
# headers use the base library's (Manager.h holds a kurvana::WakePipe), so KurvanaRTM::base
# comes along, with its headers.
install(TARGETS kurvana_rtm kurvana_base
  EXPORT KurvanaRTMTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT rtm NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/rtm/include/rtm ${PROJECT_SOURCE_DIR}/base/include/kurvana
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT KurvanaRTMTargets
  NAMESPACE KurvanaRTM::
  DESTINATION ${KURVANA_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KurvanaRTMConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KurvanaRTMConfig.cmake
  INSTALL_DESTINATION ${KURVANA_INSTALL_CMAKEDIR}
  PATH_VARS KURVANA_INSTALL_MODULEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KurvanaRTMConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KurvanaRTMConfig.cmake
              ${PROJECT_BINARY_DIR}/KurvanaRTMConfigVersion.cmake
  DESTINATION ${KURVANA_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: the prefix is found from the .pc file's own place, so that a moved tree works.
kurvana_install_relative(KURVANA_PC_PREFIX_FROM_PCFILEDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig "")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kurvana-rtm.pc.in ${PROJECT_BINARY_DIR}/kurvana-rtm.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kurvana-rtm.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

# The host, the one-command front end, and the modules they load.
install(TARGETS rtcd kurvana RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS ${_kurvana_modules} LIBRARY DESTINATION ${KURVANA_INSTALL_MODULEDIR}
  COMPONENT runtime)

# The network bridge, when built: the library rtcd links, and rtlink.
if(TARGET kurvana_rtm_corba)
  set_target_properties(kurvana_rtm_corba PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS kurvana_rtm_corba LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT corba
    NAMELINK_SKIP)
endif()
if(TARGET rtlink)
  install(TARGETS rtlink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

# Examples: the configurations name their files relative to their own folders, so they run
# from share/ as they run from the repository.
install(DIRECTORY
    ${PROJECT_SOURCE_DIR}/examples/demo
    ${PROJECT_SOURCE_DIR}/examples/file
    ${PROJECT_SOURCE_DIR}/examples/stdin
    ${PROJECT_SOURCE_DIR}/examples/gnuplot
    ${PROJECT_SOURCE_DIR}/examples/history
    ${PROJECT_SOURCE_DIR}/examples/out-of-tree
  DESTINATION ${KURVANA_INSTALL_DATADIR}/examples COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${KURVANA_INSTALL_DOCDIR} COMPONENT runtime)

# Manual pages, compressed as man(1) and Debian expect them (-n: no name or time stamp inside,
# so the same page gives the same bytes).
set(_kurvana_man_pages rtcd kurvana)
if(TARGET rtlink)
  list(APPEND _kurvana_man_pages rtlink)
endif()
set(_kurvana_man_outputs)
foreach(_page IN LISTS _kurvana_man_pages)
  set(_in ${PROJECT_SOURCE_DIR}/doc/man/${_page}.1)
  set(_out ${PROJECT_BINARY_DIR}/man/${_page}.1.gz)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${_in} > ${_out}
    DEPENDS ${_in}
    COMMENT "Compressing the manual page ${_page}.1"
    VERBATIM)
  list(APPEND _kurvana_man_outputs ${_out})
endforeach()
add_custom_target(kurvana_man_pages ALL DEPENDS ${_kurvana_man_outputs})
install(FILES ${_kurvana_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
