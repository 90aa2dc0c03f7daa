# What `cmake --install` puts where (folders from cmake/KurvanaInstallDirs.cmake):
#   bin/                       rtcd, kurvana, rtlink (with the bridge)
#   LIBDIR/                    libkurvana_rtm.so.N (and libkurvana_rtm_corba.so.N), libkurvana_base.a
#   LIBDIR/kurvana/modules/    Kurvana.so, SignalSource.so, LineSource.so
#   include/rtm, include/kurvana   the framework's headers and the base library's they use
#   LIBDIR/cmake/KurvanaRTM/, LIBDIR/pkgconfig/kurvana-rtm.pc   for third parties' components
#   share/kurvana/examples/    the ready configurations, their gnuplot scripts, out-of-tree/
#   share/doc/kurvana/         README.md, LICENSE
# Every installed path is relative to its own place, so the tree works wherever it is put.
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
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/rtm/include/rtm ${PROJECT_SOURCE_DIR}/base/include/kurvana
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KurvanaRTMTargets
  NAMESPACE KurvanaRTM::
  DESTINATION ${KURVANA_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KurvanaRTMConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KurvanaRTMConfig.cmake
  INSTALL_DESTINATION ${KURVANA_INSTALL_CMAKEDIR}
  PATH_VARS KURVANA_INSTALL_MODULEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KurvanaRTMConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KurvanaRTMConfig.cmake
              ${PROJECT_BINARY_DIR}/KurvanaRTMConfigVersion.cmake
  DESTINATION ${KURVANA_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the .pc file's own place, so that a moved tree works.
kurvana_install_relative(KURVANA_PC_PREFIX_FROM_PCFILEDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig "")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kurvana-rtm.pc.in ${PROJECT_BINARY_DIR}/kurvana-rtm.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kurvana-rtm.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The host, the one-command front end, and the modules they load.
install(TARGETS rtcd kurvana RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${_kurvana_modules} LIBRARY DESTINATION ${KURVANA_INSTALL_MODULEDIR})

# The network bridge, when built: the library rtcd links, and rtlink.
if(TARGET kurvana_rtm_corba)
  set_target_properties(kurvana_rtm_corba PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS kurvana_rtm_corba LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
endif()
if(TARGET rtlink)
  install(TARGETS rtlink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
  DESTINATION ${KURVANA_INSTALL_DATADIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${KURVANA_INSTALL_DOCDIR})
