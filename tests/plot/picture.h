// picture.h: what a test can tell of a picture that the real gnuplot drew: whether gnuplot is
// there at all, and how many pixels each of its first line colours covers in a PNG.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef KURVANA_HAVE_LIBPNG
#include <png.h>
#endif

namespace plot_test {

// The path of `program` on the search path; "" when it is not there.
inline std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    const std::string file = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(file.c_str(), X_OK) == 0) return file;
    start = end + 1;
  }
  return "";
}

inline bool gnuplotInstalled() {
  return !onPath("gnuplot").empty();
}

// Pixels drawn in each of gnuplot's first three line colours in a PNG (all zero without
// libpng). The curves are anti-aliased: a pixel counts for a colour when it is that colour
// laid over the white background at half strength or more.
struct Curves {
  bool decoded = false;
  std::size_t count[3] = {0, 0, 0};
};

inline Curves curvesIn(const std::string& png) {
  Curves c;
#ifdef KURVANA_HAVE_LIBPNG
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return c;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return c;
  c.decoded = true;
  // gnuplot 5's default line types 1, 2 and 3.
  const double colours[3][3] = {{0x94, 0x00, 0xd3}, {0x00, 0x9e, 0x73}, {0x56, 0xb4, 0xe9}};
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      // p = white + a * (colour - white), a by least squares; a close fit at a >= 0.5.
      double dot = 0, norm = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const double d = colours[k][ch] - 255.0;
        dot += (pixels[i + ch] - 255.0) * d;
        norm += d * d;
      }
      const double a = dot / norm;
      if (a < 0.5 || a > 1.05) continue;
      double residual = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const double fit = 255.0 + a * (colours[k][ch] - 255.0);
        residual += (pixels[i + ch] - fit) * (pixels[i + ch] - fit);
      }
      if (residual < 3 * 12.0 * 12.0) ++c.count[k];
    }
  }
#else
  (void)png;
#endif
  return c;
}

}  // namespace plot_test
