// End to end with the real gnuplot: samples written to a Kurvana instance become a PNG plot.
// No display is needed: the plot goes to gnuplot's pngcairo terminal.
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component_test_support.h"

namespace kurvana_test {
namespace {

/// An 8-bit, non-interlaced PNG decoded to its pixel bytes.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // With 8-bit samples this is also the number of bytes per pixel.
  unsigned channels = 0;
  std::vector<unsigned char> pixels;  // height rows of width * channels bytes
};

// Reads a big-endian number, the byte order of PNG: 00 00 01 40 gives 320. The casts come before
// the shifts because a byte of 128 or more, promoted to int, does not fit when shifted by 24.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}

// Picks the neighbour nearest to a + b - c, where a is left, b above and c above left. With a=10,
// b=20, c=12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Ties must go to a, then
// b, or the decoded bytes drift from what the encoder wrote.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

/// False for anything but a complete PNG of a kind gnuplot writes (also one still being written).
bool decodePng(const std::string& file, Image& out) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  if (file.size() < 8 || std::memcmp(bytes, kSignature, 8) != 0) return false;
  std::string idat;
  unsigned depth = 0, colour = 0, interlace = 0;
  bool ended = false;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence the 12 bytes
  // around the data. The checksum is skipped, not verified.
  for (std::size_t pos = 8; pos + 12 <= file.size();) {
    const std::uint32_t length = be32(bytes + pos);
    const std::string type(file, pos + 4, 4);
    // The chunk's end is not in the file yet, as happens while it is being written.
    if (pos + 12 + length > file.size()) return false;
    const unsigned char* data = bytes + pos + 8;
    if (type == "IHDR" && length >= 13) {
      out.width = be32(data);
      out.height = be32(data + 4);
      depth = data[8];
      colour = data[9];
      interlace = data[12];
    } else if (type == "IDAT") {
      // Consecutive IDAT chunks hold pieces of one zlib stream, so they are joined before
      // inflating.
      idat.append(reinterpret_cast<const char*>(data), length);
    } else if (type == "IEND") {
      ended = true;
      break;
    }
    pos += 12 + length;
  }
  if (!ended || depth != 8 || interlace != 0 || out.width == 0 || out.height == 0) return false;
  // Type 3 has a single channel because its byte is a palette index; pixels then holds indices,
  // not colours.
  switch (colour) {
    case 0:
      out.channels = 1;
      break;
    case 2:
      out.channels = 3;
      break;
    case 3:
      out.channels = 1;
      break;
    case 4:
      out.channels = 2;
      break;
    case 6:
      out.channels = 4;
      break;
    default:
      return false;
  }
  const std::size_t stride = std::size_t(out.width) * out.channels;
  // Each row is preceded by one filter byte: 320 x 240 with 3 channels needs 240 * 961 = 230640
  // bytes.
  std::vector<unsigned char> raw(out.height * (stride + 1));
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) !=
          Z_OK ||
      rawSize != raw.size()) {
    return false;
  }
  out.pixels.assign(out.height * stride, 0);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const unsigned char filter = raw[y * (stride + 1)];
    const unsigned char* in = &raw[y * (stride + 1) + 1];
    unsigned char* row = &out.pixels[y * stride];
    const unsigned char* up = y > 0 ? &out.pixels[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // Neighbours come from bytes already decoded, so rows go top down and bytes left to right.
      // Those outside the image count as 0.
      const int a = x >= out.channels ? row[x - out.channels] : 0;
      const int b = up ? up[x] : 0;
      const int c = (up && x >= out.channels) ? up[x - out.channels] : 0;
      int v = in[x];
      switch (filter) {
        case 0:
          break;
        case 1:
          v += a;
          break;
        case 2:
          v += b;
          break;
        case 3:
          v += (a + b) / 2;
          break;
        case 4:
          v += paeth(a, b, c);
          break;
        default:
          return false;
      }
      // The sum is kept modulo 256, as the filters require: 200 + 100 becomes 44.
      row[x] = static_cast<unsigned char>(v);
    }
  }
  return true;
}

/// Distinct pixel values, and how many pixels differ from the most common one (the background).
struct Colours {
  std::size_t distinct = 0;
  std::size_t drawn = 0;
};

// Packs the bytes of a pixel, four at most, into one 32-bit key, so different pixels never share a
// count. An empty image gives 0 for both results.
Colours colours(const Image& img) {
  std::map<std::uint32_t, std::size_t> count;
  for (std::size_t i = 0; i + img.channels <= img.pixels.size(); i += img.channels) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < img.channels; ++k) v = (v << 8) | img.pixels[i + k];
    ++count[v];
  }
  std::size_t most = 0, total = 0;
  for (const auto& kv : count) {
    most = std::max(most, kv.second);
    total += kv.second;
  }
  return Colours{count.size(), total - most};
}

// An unset PATH gives an empty stream and so false; empty entries are skipped.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

class GnuplotEndToEnd : public ComponentTest {
 protected:
  // Set in the constructor because gtest runs it before SetUp and the test body.
  GnuplotEndToEnd() { m_standIn = false; }
};

TEST_F(GnuplotEndToEnd, SamplesBecomeAPngPlotThatFollowsTheData) {
  if (!onPath("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
  // The escapes stand for the blanks a configured text cannot hold.
  RTC::RTObject_impl* c =
      create({{"pDoubleInPortNum", "1"},
              {"gpPeriodicExecCommand",
               "set\\_output\\_'plot.png';\\_plot\\_'double[0]'\\_with\\_lines;\\_set\\_output"}});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(activate(*c), RTC::RTC_OK);
  Feeder<RTC::TimedString> cmd;
  Feeder<RTC::TimedDoubleSeq> data;
  ASSERT_TRUE(cmd.connect(*c, "Command"));
  ASSERT_TRUE(data.connect(*c, "DoubleSeqData0"));
  cmd.write(text("set terminal pngcairo size 320,240"));
  tick(*c);
  EXPECT_FALSE(exists("plot.png"));  // no data yet, so no plot

  RTC::TimedDoubleSeq sine;
  sine.data.length(200);
  // The angle runs from 0 to 19.9, a little over three periods.
  for (CORBA::ULong i = 0; i < 200; ++i) sine.data[i] = std::sin(i * 0.1);
  data.write(sine);
  tick(*c);
  Image first;
  std::string firstBytes;
  // Polls because gnuplot writes the file in its own process; a missing or partial file just means
  // another try. The bytes are kept to recognise the next plot.
  ASSERT_TRUE(waitUntil(
      [&] {
        firstBytes = readFile("plot.png");
        return decodePng(firstBytes, first);
      },
      std::chrono::milliseconds(20000)))
      << "no complete plot.png";
  const Colours c1 = colours(first);
  EXPECT_EQ(first.width, 320u);
  EXPECT_EQ(first.height, 240u);
  EXPECT_GE(c1.distinct, 3u);  // background, axes and text, the curve
  EXPECT_GT(c1.drawn, 500u);

  RTC::TimedDoubleSeq ramp;
  ramp.data.length(200);
  // A sawtooth, 0 to 49 four times over, so its curve differs clearly from the sine.
  for (CORBA::ULong i = 0; i < 200; ++i) ramp.data[i] = i % 50;
  data.write(ramp);
  tick(*c);
  Image second;
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::string bytes = readFile("plot.png");
        // The first plot still decodes, so without the comparison the wait could end on the old
        // file.
        return bytes != firstBytes && decodePng(bytes, second);
      },
      std::chrono::milliseconds(20000)))
      << "plot.png did not change with the data";
  // Files can differ while showing the same picture, so the decoded pixels are compared too.
  EXPECT_NE(second.pixels, first.pixels);
  EXPECT_GT(colours(second).drawn, 500u);

  ASSERT_EQ(deactivate(*c), RTC::RTC_OK);
  ASSERT_EQ(::unlink("plot.png"), 0);
}

}  // namespace
}  // namespace kurvana_test
