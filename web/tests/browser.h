// browser.h: headless Chromium for the tests of the live view: a screenshot or the DOM of a
// page after some time, and what a screenshot shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <kurvana/noncopyable.h>

namespace httplib {
class Server;
}

namespace kurvana::webtest {

/// Chromium: $KURVANA_CHROMIUM when set, else "chromium" or "chromium-browser" on PATH; ""
/// when there is none.
std::string chromiumPath();

/// Opens `url` in a fresh headless Chromium (an empty profile of its own), lets the page run
/// for `ms`, then writes a screenshot to `png` (width x height). The output lines on failure.
bool screenshot(const std::string& url, const std::string& png, int ms, std::string& log,
                int width = 800, int height = 500);
/// The same, but the page's DOM as it is after `ms` ("" on failure, with `log` set).
std::string dumpDom(const std::string& url, int ms, std::string& log);

/// An RGB picture.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  bool empty() const { return rgb.empty(); }
};
/// `png` decoded (through ImageMagick's convert); empty when that failed.
Picture readPicture(const std::string& png);
/// The longest horizontal run of dark pixels (each channel below 90): a drawn axis or border.
int longestDarkRun(const Picture& p);
/// Pixels within 40 of the colour (r, g, b) in each channel.
int countColour(const Picture& p, int r, int g, int b);
/// Pixels that differ between two pictures of the same size (-1 when their sizes differ).
int differingPixels(const Picture& a, const Picture& b);

/// The text of the element with id `id` in a DOM dump ("" when it is not there).
std::string elementText(const std::string& dom, const std::string& id);

/// A page of the test's own around a live page, with a picture that never comes: the
/// browser's load never ends, so its screenshot is taken at its time-out, however long the
/// live page has run by then.
class Holder : private kurvana::NonCopyable {
 public:
  explicit Holder(const std::string& url);
  ~Holder();
  std::string url() const;

 private:
  std::unique_ptr<httplib::Server> m_server;
  std::atomic<bool> m_released{false};
  int m_port = 0;
  std::thread m_thread;
};

/// The status badge of the page: red when stale, green when live; gnuplot's first curve.
constexpr int kStale[] = {238, 51, 51};
constexpr int kLive[] = {34, 170, 34};
constexpr int kCurve[] = {148, 0, 211};

}  // namespace kurvana::webtest
