# Where an installation puts things (GNUInstallDirs), as folders relative to the prefix, so
# that `cmake --install --prefix DIR` and an unpacked package place them alike. Included
# before the folders, which build some of these places into their programs.
include(GNUInstallDirs)

# The modules that rtcd loads by name: Kurvana.so, the example sources, and third parties'.
set(KURVANA_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/kurvana/modules")
# Example configurations, their gnuplot scripts and the out-of-tree component.
set(KURVANA_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/kurvana")
# The package's name, not the project's (CMAKE_INSTALL_DOCDIR would say share/doc/Kurvana).
set(KURVANA_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/kurvana")
set(KURVANA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/KurvanaRTM")

# The module folder as rtcd (in bin/) sees it, in an installed tree and in this build tree,
# where rtcd is built into bin/ and the modules into lib/.
file(RELATIVE_PATH KURVANA_MODULEDIR_FROM_BINDIR
     "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${KURVANA_INSTALL_MODULEDIR}")
file(RELATIVE_PATH KURVANA_BUILD_MODULEDIR_FROM_BINDIR "${CMAKE_BINARY_DIR}/bin" "${CMAKE_BINARY_DIR}/lib")
file(RELATIVE_PATH KURVANA_BUILD_ROOT_FROM_BINDIR "${CMAKE_BINARY_DIR}/bin" "${CMAKE_BINARY_DIR}")
if(KURVANA_BUILD_ROOT_FROM_BINDIR STREQUAL "")
  set(KURVANA_BUILD_ROOT_FROM_BINDIR ".")
endif()
