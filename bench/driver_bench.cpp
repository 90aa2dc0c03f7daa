// driver_bench.cpp: rewriting a data file through Gnuplot::setData, against two other ways in the
// same run: (a) a default-state std::ofstream writing value and blank one at a time (the baseline)
// and (b) std::to_chars (shortest, as setData writes) into one buffer followed by one write().
// BM_RewriteHistory: a 100,000-line history written through setData against one write() of the
// same bytes.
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

#include <kurvana/driver/gnuplot_driver.h>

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
std::vector<float> make_values<float>(std::size_t n) {
  const std::vector<double> doubles = make_doubles(n);
  return std::vector<float>(doubles.begin(), doubles.end());
}
template <>
std::vector<std::int32_t> make_values<std::int32_t>(std::size_t n) {
  return make_ints(n);
}

char* put(char* first, char* last, double v) {
  return std::to_chars(first, last, v).ptr;
}
char* put(char* first, char* last, float v) {
  return std::to_chars(first, last, v).ptr;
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

// A temporary folder with one data file of a Gnuplot in it; the benchmark is skipped when either
// cannot be made.
class DataFileBench {
 public:
  explicit DataFileBench(benchmark::State& state) : m_gnuplot(m_dir.path() + "/") {
    if (m_dir.path().empty()) {
      state.SkipWithError("no temporary folder");
    } else if (m_gnuplot.addData("data") != 0) {
      state.SkipWithError("addData failed");
    } else {
      m_ready = true;
    }
  }
  bool ready() const { return m_ready; }
  const std::string& dir() const { return m_dir.path(); }
  Gnuplot& gnuplot() { return m_gnuplot; }

 private:
  BenchDir m_dir;
  Gnuplot m_gnuplot;
  bool m_ready = false;
};

template <typename T>
void BM_RewriteDataFile(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<T> values = make_values<T>(n);
  DataFileBench files(state);
  if (!files.ready()) return;
  Gnuplot& gnuplot = files.gnuplot();
  const std::string baselinePath = files.dir() + "/baseline";
  const std::string directPath = files.dir() + "/direct";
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

// Samples of 10 to a million values.
void sampleSizes(benchmark::internal::Benchmark* b) {
  b->Arg(10)->Arg(1000)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(BM_RewriteDataFile, double)->Apply(sampleSizes);
BENCHMARK_TEMPLATE(BM_RewriteDataFile, float)
    ->Arg(1000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_RewriteDataFile, std::int32_t)->Apply(sampleSizes);

// A time series of `lines` one-value samples (as a 1 kHz source gives them), rewritten whole
// through setData, against (a) one write() of the same bytes into a new file (open, write, close;
// its removal is not timed) and (b) one pwrite() of them over a file that already holds as many
// (no new file, no allocation: less than any replacement that a reader never sees torn can cost).
// Counters:
//   bytes                        size of the file
//   time_vs_one_write            setData time / (a)
//   time_vs_overwrite            setData time / (b)
void BM_RewriteHistory(benchmark::State& state) {
  const std::size_t lines = static_cast<std::size_t>(state.range(0));
  DataFileBench files(state);
  if (!files.ready()) return;
  Gnuplot& gnuplot = files.gnuplot();
  SampleHistory history;
  history.setRule(HistoryRule{HistoryLayout::Series, lines, -1});
  const std::vector<double> values = make_doubles(lines + lines / 3);  // the ring has wrapped
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (history.append(static_cast<std::int64_t>(i) * 1000000, &values[i], 1, 1) != 0) {
      state.SkipWithError("append failed");
      return;
    }
  }
  const SampleHistory::Text text = history.text();
  std::string bytes(text.first, text.firstSize);
  bytes.append(text.second, text.secondSize);
  const ssize_t size = static_cast<ssize_t>(bytes.size());
  const std::string newPath = files.dir() + "/new";
  const std::string overwrittenPath = files.dir() + "/overwritten";
  const int overwritten = ::open(overwrittenPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (overwritten < 0 || ::pwrite(overwritten, bytes.data(), bytes.size(), 0) != size) {
    state.SkipWithError("cannot write the plain file");
    if (overwritten >= 0) ::close(overwritten);
    return;
  }

  double setSeconds = 0, writeSeconds = 0, overwriteSeconds = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    if (gnuplot.setData(0, history) != 0) {
      state.SkipWithError("setData failed");
      break;
    }
    const Clock::time_point t1 = Clock::now();
    const int fd = ::open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == size;
    if (fd >= 0) ::close(fd);
    const Clock::time_point t2 = Clock::now();
    ::unlink(newPath.c_str());
    const Clock::time_point t3 = Clock::now();
    if (!written || ::pwrite(overwritten, bytes.data(), bytes.size(), 0) != size) {
      state.SkipWithError("short write");
      break;
    }
    const Clock::time_point t4 = Clock::now();
    const double set = std::chrono::duration<double>(t1 - t0).count();
    setSeconds += set;
    writeSeconds += std::chrono::duration<double>(t2 - t1).count();
    overwriteSeconds += std::chrono::duration<double>(t4 - t3).count();
    state.SetIterationTime(set);
  }
  ::close(overwritten);
  if (state.iterations() == 0 || writeSeconds <= 0 || overwriteSeconds <= 0) return;
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["time_vs_one_write"] = setSeconds / writeSeconds;
  state.counters["time_vs_overwrite"] = setSeconds / overwriteSeconds;
}

BENCHMARK(BM_RewriteHistory)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
