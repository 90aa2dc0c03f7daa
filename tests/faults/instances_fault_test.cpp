// instances_fault_test.cpp: ten Kurvana instances in one process, each on its own periodic
// execution context at 1 kHz, each with a long and a double port receiving a sample every
// millisecond and a command now and then. Meanwhile a reader keeps reading every data file, as
// gnuplot does. Each read must give one complete sample of that file's own port: the values
// encode instance, port, sequence number and length. Commands and messages must not cross
// between instances. 10 s by default; KURVANA_FAULT_LOAD_SECONDS sets another time (say 30).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace {

using fault::Feeder;
using fault::Host;
using fault::milliseconds;

constexpr int kInstances = 10;

int code(int instance, int port) {
  return 1000 * (instance + 1) + port;
}
int columnsOf(int instance, int port) {
  return port == 0 ? 1 + instance % 3 : 2 + instance % 2;
}

// Sample `seq` of one port: code, seq, length, then code up to the length (8 to 23 values).
std::vector<int> values(int instance, int port, int seq) {
  const int length = 8 + seq % 16;
  std::vector<int> v(static_cast<std::size_t>(length), code(instance, port));
  v[1] = seq % 100000;
  v[2] = length;
  return v;
}

// What one read of a data file found.
struct Read {
  bool empty = false;
  bool complete = false;
  int seq = -1;
  std::string why;
};

// Checks a file's text against the data-file format and the encoding of its own port.
Read check(const std::string& text, int instance, int port) {
  Read r;
  if (text.empty()) {
    r.empty = true;
    return r;
  }
  std::vector<long> numbers;
  std::vector<std::size_t> perLine;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::size_t n = 0;
    for (double v; in >> v; ++n) numbers.push_back(static_cast<long>(v));
    perLine.push_back(n);
  }
  if (numbers.size() < 3 || numbers[0] != code(instance, port) ||
      numbers[2] != static_cast<long>(numbers.size())) {
    r.why = "not a whole sample of its own port: " + text.substr(0, 120);
    return r;
  }
  for (std::size_t i = 3; i < numbers.size(); ++i) {
    if (numbers[i] != code(instance, port)) {
      r.why = "foreign value " + std::to_string(numbers[i]);
      return r;
    }
  }
  const std::size_t columns = static_cast<std::size_t>(columnsOf(instance, port));
  for (std::size_t i = 0; i + 1 < perLine.size(); ++i) {
    if (perLine[i] != columns) {
      r.why = "line of " + std::to_string(perLine[i]) + " values, not " + std::to_string(columns);
      return r;
    }
  }
  r.complete = true;
  r.seq = static_cast<int>(numbers[1]);
  return r;
}

TEST(TenInstances, EachOnItsOwnContextAt1kHzKeepsItsOwnDataWhole) {
  const double seconds = fault::seconds("KURVANA_FAULT_LOAD_SECONDS", 10.0);
  Host::Options options;
  options.periodicRate = 1000;
  Host host(options);

  std::vector<RTC::RTObject_impl*> comps;
  std::vector<std::unique_ptr<Feeder<RTC::TimedLongSeq>>> longIn;
  std::vector<std::unique_ptr<Feeder<RTC::TimedDoubleSeq>>> doubleIn;
  std::vector<std::unique_ptr<Feeder<RTC::TimedString>>> commandIn;
  for (int k = 0; k < kInstances; ++k) {
    RTC::RTObject_impl& comp = host.create(
        {{"pLongInPortNum", "1"},
         {"pDoubleInPortNum", "1"},
         {"gpOpenOption", "-instance\\_" + std::to_string(k)},
         {"gpSeparatePos", std::to_string(columnsOf(k, 0)) + ":" + std::to_string(columnsOf(k, 1))},
         {"gpPeriodicExecCommand", "plot\\_'long[0]',\\_'double[0]'"}});
    comps.push_back(&comp);
    commandIn.emplace_back(new Feeder<RTC::TimedString>);
    ASSERT_TRUE(commandIn.back()->connect(comp, "Command"));
    ASSERT_EQ(host.activate(comp), RTC::RTC_OK) << k;
    longIn.emplace_back(new Feeder<RTC::TimedLongSeq>);
    doubleIn.emplace_back(new Feeder<RTC::TimedDoubleSeq>);
    ASSERT_TRUE(longIn.back()->connect(comp, "LongSeqData0"));
    ASSERT_TRUE(doubleIn.back()->connect(comp, "DoubleSeqData0"));
  }
  ASSERT_TRUE(fault::waitUntil([&] { return host.runs() == kInstances; }));

  // One writer per instance: a sample on both ports every millisecond, a command every 50 ms.
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int k = 0; k < kInstances; ++k) {
    writers.emplace_back([&, k] {
      auto next = fault::Clock::now();
      for (int seq = 1; !stop; ++seq) {
        const std::vector<int> l = values(k, 0, seq);
        const std::vector<int> d = values(k, 1, seq);
        longIn[k]->write(fault::longs(std::vector<CORBA::Long>(l.begin(), l.end())));
        doubleIn[k]->write(fault::doubles(std::vector<double>(d.begin(), d.end())));
        if (seq % 50 == 0) {
          commandIn[k]->write(fault::text("set title 'instance " + std::to_string(k) + " " +
                                          std::to_string(seq) + "'"));
        }
        next += milliseconds(1);
        std::this_thread::sleep_until(next);
      }
    });
  }

  // Which data files belong to which instance and port: gnuplot run N has "-instance K" in its
  // arguments, and its periodic plot names long[0] first, double[0] second.
  std::map<int, std::vector<std::string>> paths;  // instance -> {long file, double file}
  std::map<int, int> runOf;
  ASSERT_TRUE(fault::waitUntil(
      [&] {
        for (int n = 1; n <= kInstances; ++n) {
          const std::vector<std::string> argv = host.run(n).argv();
          if (argv.size() != 2 || argv[0] != "-instance") continue;
          const int k = std::atoi(argv[1].c_str());
          runOf[k] = n;
          const std::string in = host.run(n).input();
          const std::size_t at = in.find(" plot '");
          if (at == std::string::npos) continue;
          const std::size_t a = at + 7, ae = in.find('\'', a);
          const std::size_t b = in.find('\'', ae + 1) + 1, be = in.find('\'', b);
          if (ae == std::string::npos || be == std::string::npos) continue;
          paths[k] = {in.substr(a, ae - a), in.substr(b, be - b)};
        }
        return paths.size() == static_cast<std::size_t>(kInstances);
      },
      milliseconds(30000)))
      << paths.size() << " instances plotted";
  std::set<std::string> distinct;
  for (const auto& kv : paths) distinct.insert(kv.second.begin(), kv.second.end());
  EXPECT_EQ(distinct.size(), 2u * kInstances) << "instances share a data file";

  // Read every file over and over until the time is up.
  std::map<std::pair<int, int>, int> complete, highest;
  std::vector<std::string> problems;
  const auto end = fault::Clock::now() + std::chrono::duration_cast<fault::Clock::duration>(
                                             std::chrono::duration<double>(seconds));
  while (fault::Clock::now() < end && problems.size() < 10) {
    for (int k = 0; k < kInstances; ++k) {
      for (int port = 0; port < 2; ++port) {
        const Read r = check(fault::readFile(host.dir() + "/" + paths[k][port].substr(2)), k, port);
        const auto key = std::make_pair(k, port);
        if (r.empty) {
          if (complete[key] > 0)
            problems.push_back("instance " + std::to_string(k) + ": file emptied");
          continue;
        }
        if (!r.complete) {
          problems.push_back("instance " + std::to_string(k) + " port " + std::to_string(port) +
                             ": " + r.why);
          continue;
        }
        if (r.seq < highest[key])
          problems.push_back("instance " + std::to_string(k) + ": an older sample came back");
        highest[key] = std::max(highest[key], r.seq);
        ++complete[key];
      }
    }
  }
  stop = true;
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(problems, std::vector<std::string>{});
  for (int k = 0; k < kInstances; ++k) {
    for (int port = 0; port < 2; ++port) {
      const auto key = std::make_pair(k, port);
      EXPECT_GE(complete[key], 5) << "instance " << k << " port " << port;
      EXPECT_GT(highest[key], 100)
          << "instance " << k << " port " << port << ": the samples did not move on";
    }
  }

  // Commands: every instance's gnuplot got titles of its own instance only, in order.
  for (int k = 0; k < kInstances; ++k) {
    int previous = 0, titles = 0;
    for (const std::string& line : fault::splitLines(host.run(runOf[k]).input())) {
      if (line.rfind(" set title 'instance ", 0) != 0) continue;
      std::istringstream in(line.substr(21));
      int who = -1, seq = -1;
      in >> who >> seq;
      EXPECT_EQ(who, k) << line;
      EXPECT_GT(seq, previous) << line;
      previous = seq;
      ++titles;
    }
    EXPECT_GE(titles, 3) << "instance " << k;
  }
  host.mgr.reset();  // deactivates and destroys all ten
  EXPECT_EQ(host.dataFiles(), std::vector<std::string>{});

  // Messages: whole lines of the expected kinds; each instance announced its settings once.
  std::size_t announced = 0, echoes = 0;
  std::map<std::string, int> slowContexts;  // a machine that cannot keep 1 kHz ten times says so
  for (const std::string& line : host.err->take()) {
    if (line == "Set separate position list.")
      ++announced;
    else if (line.rfind("set title 'instance ", 0) == 0)
      ++echoes;
    else if (line == "Set command: plot 'long[0]', 'double[0]'")
      continue;
    else if (line.size() == 4 && line[1] == ' ' && line[3] == ' ')
      continue;  // a list such as "2 3 "
    else if (line.rfind("ExecutionContext: Kurvana", 0) == 0 &&
             line.find("'s context cannot keep its rate of 1000 cycles a second: it ran ") !=
                 std::string::npos)
      ++slowContexts[line.substr(18, line.find('\'') - 18)];
    else
      ADD_FAILURE() << "unexpected or broken line: " << line.substr(0, 200);
  }
  for (const auto& kv : slowContexts) EXPECT_EQ(kv.second, 1) << kv.first << " said it twice";
  EXPECT_EQ(announced, static_cast<std::size_t>(kInstances))
      << "an instance re-announced its settings";
  EXPECT_GT(echoes, 0u);
}

}  // namespace
