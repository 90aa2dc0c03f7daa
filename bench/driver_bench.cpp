// driver_bench.cpp: rewriting a data file through Gnuplot::setData, against two other ways in the
// same run: (a) a default-state std::ofstream writing value and blank one at a time (the baseline)
// and (b) std::to_chars (general, precision 6) into one buffer followed by one write().
//
// Every iteration rewrites the file once each way; the benchmark's time is setData's. Counters:
//   setData_Mvalues/s, ofstream_Mvalues/s, to_chars_Mvalues/s   millions of values per second
//   speedup_vs_ofstream     baseline time / setData time (higher is better)
//   time_vs_to_chars_write  setData time / (b) time (1.0 would be as fast as the simplest fast way)
//   syscalls_setData, syscalls_to_chars_write                   system calls per rewrite, counted
//   by
//     link-time wrappers of open, mkostemp, write, close, rename, unlink
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gnuplot_driver.h"

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_mkostemp(char* templ, int flags);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_close(int fd);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
}

namespace {
long g_syscalls = 0;
}

extern "C" {
int __wrap_open(const char* path, int flags, ...) {
  ++g_syscalls;
  return __real_open(path, flags, 0600);
}
int __wrap_mkostemp(char* templ, int flags) {
  ++g_syscalls;
  return __real_mkostemp(templ, flags);
}
ssize_t __wrap_write(int fd, const void* data, size_t size) {
  ++g_syscalls;
  return __real_write(fd, data, size);
}
int __wrap_close(int fd) {
  ++g_syscalls;
  return __real_close(fd);
}
int __wrap_rename(const char* from, const char* to) {
  ++g_syscalls;
  return __real_rename(from, to);
}
int __wrap_unlink(const char* path) {
  ++g_syscalls;
  return __real_unlink(path);
}
}

namespace {

constexpr std::int32_t kColumns = 2;

// Mixed magnitudes and spellings: fractions, big and tiny exponents, whole numbers.
std::vector<double> make_doubles(std::size_t n) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (i % 4) {
      case 0:
        values[i] = unit(random) * 1000.0;
        break;
      case 1:
        values[i] = unit(random) * std::pow(10.0, static_cast<int>(random() % 17) - 8);
        break;
      case 2:
        values[i] = static_cast<double>(static_cast<int>(random() % 200001) - 100000);
        break;
      default:
        values[i] = std::sin(static_cast<double>(i) * 0.01);
        break;
    }
  }
  return values;
}

std::vector<std::int32_t> make_ints(std::size_t n) {
  std::mt19937 random(42);
  std::vector<std::int32_t> values(n);
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = i % 2 == 0 ? static_cast<std::int32_t>(random() % 2001) - 1000
                           : static_cast<std::int32_t>(random());
  }
  return values;
}

template <typename T>
std::vector<T> make_values(std::size_t n);
template <>
std::vector<double> make_values<double>(std::size_t n) {
  return make_doubles(n);
}
template <>
std::vector<std::int32_t> make_values<std::int32_t>(std::size_t n) {
  return make_ints(n);
}

char* put(char* first, char* last, double v) {
  return std::to_chars(first, last, v, std::chars_format::general, 6).ptr;
}
char* put(char* first, char* last, std::int32_t v) {
  return std::to_chars(first, last, v).ptr;
}

class BenchDir {
 public:
  BenchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kurvana-bench-XXXXXX").string();
    if (::mkdtemp(&templ[0]) != nullptr) m_path = templ;
  }
  ~BenchDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

using Clock = std::chrono::steady_clock;

template <typename T>
void BM_RewriteDataFile(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<T> values = make_values<T>(n);
  BenchDir dir;
  if (dir.path().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  Gnuplot gnuplot(dir.path() + "/");
  if (gnuplot.addData("data") != 0) {
    state.SkipWithError("addData failed");
    return;
  }
  const std::string baselinePath = dir.path() + "/baseline";
  const std::string directPath = dir.path() + "/direct";
  std::vector<char> buffer(n * 32 + 16);

  double setSeconds = 0, baseSeconds = 0, directSeconds = 0;
  long setCalls = 0, directCalls = 0;
  for (auto _ : state) {
    long before = g_syscalls;
    const Clock::time_point t0 = Clock::now();
    if (gnuplot.setData(0, values, kColumns) != 0) {
      state.SkipWithError("setData failed");
      break;
    }
    const Clock::time_point t1 = Clock::now();
    setCalls += g_syscalls - before;

    {
      std::ofstream out(baselinePath);
      std::int32_t column = 0;
      for (const T v : values) {
        out << v << ' ';
        if (++column == kColumns) {
          out << '\n';
          column = 0;
        }
      }
    }
    const Clock::time_point t2 = Clock::now();

    before = g_syscalls;
    {
      char* p = buffer.data();
      char* const end = p + buffer.size();
      std::int32_t column = 0;
      for (const T v : values) {
        p = put(p, end, v);
        *p++ = ' ';
        if (++column == kColumns) {
          *p++ = '\n';
          column = 0;
        }
      }
      const int fd = ::open(directPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        const std::size_t size = static_cast<std::size_t>(p - buffer.data());
        if (::write(fd, buffer.data(), size) != static_cast<ssize_t>(size))
          state.SkipWithError("short write");
        ::close(fd);
      }
    }
    const Clock::time_point t3 = Clock::now();
    directCalls += g_syscalls - before;

    const double set = std::chrono::duration<double>(t1 - t0).count();
    setSeconds += set;
    baseSeconds += std::chrono::duration<double>(t2 - t1).count();
    directSeconds += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(set);
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations == 0 || setSeconds <= 0) return;
  const double total = static_cast<double>(n) * iterations;
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
  state.counters["setData_Mvalues/s"] = total / setSeconds / 1e6;
  state.counters["ofstream_Mvalues/s"] = total / baseSeconds / 1e6;
  state.counters["to_chars_Mvalues/s"] = total / directSeconds / 1e6;
  state.counters["speedup_vs_ofstream"] = baseSeconds / setSeconds;
  state.counters["time_vs_to_chars_write"] = setSeconds / directSeconds;
  state.counters["syscalls_setData"] = static_cast<double>(setCalls) / iterations;
  state.counters["syscalls_to_chars_write"] = static_cast<double>(directCalls) / iterations;
}

BENCHMARK_TEMPLATE(BM_RewriteDataFile, double)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_RewriteDataFile, std::int32_t)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
