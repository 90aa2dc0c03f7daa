# Where an installation puts things (GNUInstallDirs), as folders relative to the prefix, so
# that `cmake --install --prefix DIR` and an unpacked package place them alike. Included
# before the folders, which build some of these places into their programs.
include(GNUInstallDirs)
# Install rules that name no component belong to the programs' package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)

# The modules that rtcd loads by name: Kurvana.so, the example sources, and third parties'.
set(KURVANA_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/kurvana/modules")
# Example configurations, their gnuplot scripts and the out-of-tree component.
set(KURVANA_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/kurvana")
# The package's name, not the project's (CMAKE_INSTALL_DOCDIR would say share/doc/Kurvana).
set(KURVANA_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/kurvana")
set(KURVANA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/KurvanaRTM")

# kurvana_install_relative(VAR FROM TO): the path from installed folder FROM to installed
# folder TO (both relative to the prefix), without a trailing '/', "." when they are one.
function(kurvana_install_relative var from to)
  file(RELATIVE_PATH _rel "/prefix/${from}" "/prefix/${to}")
  string(REGEX REPLACE "/$" "" _rel "${_rel}")
  if(_rel STREQUAL "")
    set(_rel ".")
  endif()
  set(${var} "${_rel}" PARENT_SCOPE)
endfunction()

# The module folder as rtcd (in bin/) sees it, in an installed tree and in this build tree,
# where rtcd is built into bin/ and the modules into lib/ (the folder above holds
# CMakeCache.txt).
kurvana_install_relative(KURVANA_MODULEDIR_FROM_BINDIR ${CMAKE_INSTALL_BINDIR} ${KURVANA_INSTALL_MODULEDIR})
set(KURVANA_BUILD_MODULEDIR_FROM_BINDIR "../lib")
set(KURVANA_BUILD_ROOT_FROM_BINDIR "..")
