// plot_run.h: one run of the kurvana program in a private working folder (where the data files
// go), its standard input a pipe of the test, with the recording gnuplot stand-in first on PATH
// unless the test says otherwise.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <kurvana/test/child.h>
#include <kurvana/test/files.h>
#include <kurvana/test/stand_in.h>

namespace plot_test {

using kurvana::test::Child;

class PlotRun {
 public:
  /// Starts `kurvana ARGS...` with `env` changes (Spawn::env) and, where they do not name
  /// them, the stand-in's own: its folder first on PATH, its record folder, and DISPLAY set
  /// (the stand-in needs no display).
  explicit PlotRun(const std::vector<std::string>& args, std::vector<std::string> env = {})
      : m_record(m_dir.file("record")) {
    kurvana::test::Spawn spawn;
    spawn.argv = {KURVANA_PATH};
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.env = std::move(env);
    for (std::string ours :
         {"PATH=" + kurvana::test::pathWith(KURVANA_FAKE_GNUPLOT_DIR),
          "KURVANA_FAKE_GNUPLOT_RECORD=" + m_record, std::string("DISPLAY=:kurvana-test")}) {
      const std::string name = ours.substr(0, ours.find('='));
      bool given = false;
      for (const std::string& e : spawn.env) given = given || e.substr(0, e.find('=')) == name;
      if (!given) spawn.env.push_back(ours);
    }
    spawn.cwd = m_dir.path();
    spawn.in = kurvana::test::Stream::pipe();
    ::mkdir(m_record.c_str(), 0755);
    m_child = std::make_unique<Child>(spawn);
  }

  Child& child() { return *m_child; }
  const std::string& dir() const { return m_dir.path(); }
  /// The first gnuplot the run started.
  kurvana::test::StandInRun gnuplot() const {
    return kurvana::test::StandInRecord{m_record}.run(1);
  }

  /// The data file that the first plot command names ("" until one was sent), as a path.
  std::string dataFile() const {
    const std::string input = gnuplot().input();
    const std::size_t at = input.find("'./data");
    if (at == std::string::npos) return "";
    const std::size_t end = input.find('\'', at + 1);
    return m_dir.path() + "/" + input.substr(at + 3, end - at - 3);
  }
  /// The lines gnuplot read so far.
  std::vector<std::string> gnuplotLines() const {
    return kurvana::test::splitLines(gnuplot().input());
  }
  /// Names in the working folder that are data files.
  std::vector<std::string> dataFilesLeft() const {
    std::vector<std::string> left;
    for (const std::string& name : kurvana::test::listDir(m_dir.path()))
      if (name.compare(0, 4, "data") == 0) left.push_back(name);
    return left;
  }

 private:
  kurvana::test::TempDir m_dir{"kurvana-plot"};
  std::string m_record;
  std::unique_ptr<Child> m_child;  // ended before the folder goes
};

}  // namespace plot_test
