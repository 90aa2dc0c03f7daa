// gnuplot_scripts.h: gnuplot's own scripts for its canvas terminal, taken from the gnuplot
// installed on the host, so that a page can run the frames that terminal draws.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kurvana::web {

/// The files a page of canvas frames loads, by name; read once, when found.
struct GnuplotScripts {
  std::string folder;                                      ///< where they were read, or ""
  std::vector<std::pair<std::string, std::string>> files;  ///< name, bytes
  /// The bytes of `name`, or null when it is not one of them.
  const std::string* find(const std::string& name) const;
};

/// The names served: the canvas terminal's text, drawing and mouse scripts and its style.
const std::vector<std::string>& gnuplotScriptNames();

/// Reads the scripts from `folder` when it is given, else from the folder the installed gnuplot
/// names in its own pages (asked through `gnuplot`, a program name or path), else from known
/// installation folders. Empty `folder` in the result, with `error` set to one line, when none
/// holds them all.
GnuplotScripts loadGnuplotScripts(const std::string& folder, const std::string& gnuplot,
                                  std::string& error);

}  // namespace kurvana::web
