// browser.cpp: runs Chromium as a user's browser would, without a display.
#include "browser.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <httplib.h>

#include <kurvana/test/child.h>
#include <kurvana/test/files.h>
#include <kurvana/test/wait.h>

namespace kurvana::webtest {
namespace {

using kurvana::test::Child;
using kurvana::test::Spawn;

// The arguments both kinds of run share; the callers add their own switches and then the URL. `ms`
// is the browser's own time limit.
std::vector<std::string> baseArgs(const std::string& profile, int ms) {
  std::vector<std::string> argv = {chromiumPath(),
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--timeout=" + std::to_string(ms)};
  // Chromium refuses to run as root inside its sandbox.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  return argv;
}

// Gives the exit code, or -1 with the reason in `log` when the program could not be started; `out`
// is then left alone.
int run(std::vector<std::string> argv, std::string& out, std::string& log, int ms) {
  Spawn spawn;
  spawn.argv = std::move(argv);
  spawn.ownGroup = true;  // its helper processes go with it
  Child child(spawn);
  if (!child.started()) {
    log = child.startError();
    return -1;
  }
  // Waits 30 seconds beyond the browser's own limit, so that it can end by itself first: 5000 ms
  // there means 35000 ms here.
  const int rc = child.finish(std::chrono::milliseconds(ms + 30000));
  out = child.out();
  log = child.err();
  return rc;
}

}  // namespace

// KURVANA_CHROMIUM wins when it is set and not empty, and is taken unchecked. Otherwise the first
// executable along PATH is used, "chromium" before "chromium-browser" in each directory; "" means
// none was found.
std::string chromiumPath() {
  const char* set = std::getenv("KURVANA_CHROMIUM");
  if (set != nullptr && *set != '\0') return set;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

// True needs both an exit code of 0 and the picture on disk.
bool screenshot(const std::string& url, const std::string& png, int ms, std::string& log, int width,
                int height) {
  // A profile of its own keeps one run's state out of the next; it has to outlive run(), since the
  // browser works in it.
  kurvana::test::TempDir profile("kurvana-chromium");
  auto argv = baseArgs(profile.path(), ms);
  argv.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  argv.push_back("--screenshot=" + png);
  argv.push_back(url);
  std::string out;
  const int rc = run(argv, out, log, ms);
  return rc == 0 && kurvana::test::exists(png);
}

// The page's markup after its scripts have run, or "" when the browser failed, with its messages
// in `log`.
std::string dumpDom(const std::string& url, int ms, std::string& log) {
  kurvana::test::TempDir profile("kurvana-chromium");
  auto argv = baseArgs(profile.path(), ms);
  argv.push_back("--dump-dom");
  argv.push_back(url);
  std::string out;
  return run(argv, out, log, ms) == 0 ? out : std::string();
}

// Has ImageMagick turn the PNG into a binary PPM on its standard output: a short text header, then
// three bytes for each pixel, row by row.
Picture readPicture(const std::string& png) {
  Picture p;
  Spawn spawn;
  spawn.argv = {"/usr/bin/convert", png, "-depth", "8", "ppm:-"};
  Child child(spawn);
  if (!child.started() || child.finish() != 0) return p;
  std::istringstream in(child.out());
  std::string magic;
  int maxval = 0;
  in >> magic >> p.width >> p.height >> maxval;
  // Exactly one whitespace byte parts the header from the pixels. Skipping more would eat pixels
  // whose value happens to be that of a space or line end.
  in.get();
  if (magic != "P6" || maxval != 255) return Picture{};
  // The cast comes first, so the product is not computed in int: 800 by 460 gives 1104000 bytes.
  const std::size_t size = static_cast<std::size_t>(p.width) * p.height * 3;
  const std::string& all = child.out();
  // Where the pixels start: after "P6", "800 460" and "255", each with its line end, that is 15.
  const std::size_t at = static_cast<std::size_t>(in.tellg());
  if (all.size() < at + size) return Picture{};
  p.rgb.assign(all.begin() + at, all.begin() + at + size);
  return p;
}

// Finds straight horizontal lines, such as a plot's border. The count starts anew on each row, so
// dark pixels at the end of one and the start of the next do not join.
int longestDarkRun(const Picture& p) {
  int best = 0;
  for (int y = 0; y < p.height; ++y) {
    int run = 0;
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* px = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
      run = (px[0] < 90 && px[1] < 90 && px[2] < 90) ? run + 1 : 0;
      if (run > best) best = run;
    }
  }
  return best;
}

// Each channel may be off by up to 39, which lets in the blended edges of a line: 200 accepts 161
// to 239.
int countColour(const Picture& p, int r, int g, int b) {
  int n = 0;
  // Written as a sum because size() - 2 would wrap round for an empty picture.
  for (std::size_t i = 0; i + 2 < p.rgb.size(); i += 3)
    if (std::abs(p.rgb[i] - r) < 40 && std::abs(p.rgb[i + 1] - g) < 40 &&
        std::abs(p.rgb[i + 2] - b) < 40)
      ++n;
  return n;
}

// -1 marks pictures of different size, apart from 0 for equal ones. The comparison is exact, and a
// pixel counts once however many channels differ.
int differingPixels(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int n = 0;
  for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3)
    if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) ++n;
  return n;
}

// Only the text up to the next tag: id="n">12<b>3</b> gives 12. Entities stay encoded, and a
// missing id gives "".
std::string elementText(const std::string& dom, const std::string& id) {
  const std::string open = "id=\"" + id + "\"";
  auto at = dom.find(open);
  if (at == std::string::npos) return "";
  at = dom.find('>', at);
  if (at == std::string::npos) return "";
  const auto end = dom.find('<', at);
  return end == std::string::npos ? "" : dom.substr(at + 1, end - at - 1);
}

// Serves a page that shows `url` in a frame beside an image whose answer is held back. A page's
// load event waits for its images, so the framed page gets time to run before loading ends.
Holder::Holder(const std::string& url) : m_server(std::make_unique<httplib::Server>()) {
  m_server->Get("/", [url](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!DOCTYPE html><body style=\"margin:0\"><iframe src=\"" + url +
                        "\" style=\"border:0;width:800px;height:460px\"></iframe>"
                        "<img src=\"/hold\" alt=\"\"></body>",
                    "text/html");
  });
  m_server->Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
    // The 30 seconds bound the wait when nobody releases it. The 404 then ends the image's loading
    // as well as a picture would.
    kurvana::test::waitUntil([this] { return m_released.load(); }, std::chrono::seconds(30));
    res.status = 404;
  });
  // Binding comes before the thread, so the port is known when the constructor returns; the wait
  // below keeps a stop() from coming before the server runs.
  m_port = m_server->bind_to_any_port("127.0.0.1");
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  kurvana::test::waitUntil([this] { return m_server->is_running(); });
}

// Release comes first: a handler still holding the image would otherwise keep the join waiting for
// the rest of its 30 seconds.
Holder::~Holder() {
  m_released = true;
  m_server->stop();
  m_thread.join();
}

std::string Holder::url() const {
  return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

}  // namespace kurvana::webtest
