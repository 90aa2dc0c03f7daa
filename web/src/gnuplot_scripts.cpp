// gnuplot_scripts.cpp: finds and reads gnuplot's canvas scripts.
#include "gnuplot_scripts.h"

#include <glob.h>
#include <stdio.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace kurvana::web {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives false and
// leaves `out` alone; an empty one gives true and an empty string.
bool readWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return !in.bad();
}

// All the files, or none: a page with half of them would fail in the browser, far from the
// reason.
bool readFolder(const std::string& folder, GnuplotScripts& scripts) {
  // Filled apart from `scripts`, so a folder lacking even the last file leaves the caller's object
  // as it was: loadGnuplotScripts() hands the same object to one candidate after another.
  GnuplotScripts found;
  for (const auto& name : gnuplotScriptNames()) {
    std::string bytes;
    if (!readWhole(folder + "/" + name, bytes)) return false;
    found.files.emplace_back(name, std::move(bytes));
  }
  found.folder = folder;
  scripts = std::move(found);
  return true;
}

// Within single quotes the shell expands nothing. A quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// gnuplot writes the folder it was built with into the pages its canvas terminal makes on its
// own ("<script src=\"FOLDER/canvastext.js\">"): the one place it says where they are.
std::string askGnuplot(const std::string& gnuplot) {
  const std::string command =
      shellQuoted(gnuplot) +
      " -e \"set terminal canvas standalone; set output '/dev/stdout'; plot 1\" </dev/null "
      "2>/dev/null";
  // pclose runs on each return below, and also waits for the shell to end.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "";
  std::string head;
  char buffer[4096];
  size_t n = 0;
  // Each read adds at most 4096 bytes, so `head` ends below 20480 however long the page is.
  while (head.size() < 16384 && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
    head.append(buffer, n);
  const std::string marker = "/canvastext.js\"";
  const auto end = head.find(marker);
  if (end == std::string::npos) return "";
  // The nearest quote before the marker opens the attribute: src="/opt/g/js/canvastext.js" gives
  // /opt/g/js.
  const auto start = head.rfind('"', end);
  return start == std::string::npos ? "" : head.substr(start + 1, end - start - 1);
}

std::vector<std::string> knownFolders() {
  std::vector<std::string> out;
  for (const char* pattern : {"/usr/share/gnuplot/gnuplot/*/js", "/usr/share/gnuplot*/js",
                              "/usr/local/share/gnuplot/*/js"}) {
    // glob() sorts its matches by name; walking them from the end puts a folder 6.0 ahead of 5.4.
    glob_t found{};
    if (glob(pattern, 0, nullptr, &found) == 0)
      for (size_t i = found.gl_pathc; i-- > 0;) out.emplace_back(found.gl_pathv[i]);
    globfree(&found);
  }
  return out;
}

}  // namespace

// The pointer leads into `files`, so it holds only while that vector is unchanged.
const std::string* GnuplotScripts::find(const std::string& name) const {
  for (const auto& f : files)
    if (f.first == name) return &f.second;
  return nullptr;
}

const std::vector<std::string>& gnuplotScriptNames() {
  static const std::vector<std::string> names = {"canvastext.js", "gnuplot_common.js",
                                                 "gnuplot_mouse.js", "gnuplot_mouse.css"};
  return names;
}

GnuplotScripts loadGnuplotScripts(const std::string& folder, const std::string& gnuplot,
                                  std::string& error) {
  GnuplotScripts scripts;
  // A given folder is the only one tried: when it fails, nothing falls back to another
  // installation.
  if (!folder.empty()) {
    if (!readFolder(folder, scripts))
      error =
          "gnuplot's canvas scripts (canvastext.js, gnuplot_common.js, gnuplot_mouse.js, "
          "gnuplot_mouse.css) are not all readable in " +
          folder;
    return scripts;
  }
  // gnuplot's own answer goes first, so that the scripts match the program that draws the frames.
  // `error` is written only on failure, and start() tells the outcome by it.
  std::vector<std::string> candidates;
  if (!gnuplot.empty()) {
    const std::string asked = askGnuplot(gnuplot);
    if (!asked.empty()) candidates.push_back(asked);
  }
  for (auto& f : knownFolders()) candidates.push_back(std::move(f));
  for (const auto& c : candidates)
    if (readFolder(c, scripts)) return scripts;
  error = "gnuplot's canvas scripts were not found (not where " + gnuplot +
          " says, nor in /usr/share/gnuplot); canvas frames cannot be shown";
  return scripts;
}

}  // namespace kurvana::web
