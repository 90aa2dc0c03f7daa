// plot_args.h: the command line of `kurvana plot` read as the program reads it, for tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlotOptions.h"

namespace plot_args {

// parsePlotArguments() on "kurvana ARGS...".
inline bool parse(std::vector<std::string> args, kurvana::cli::PlotOptions& options,
                  std::string& error) {
  args.insert(args.begin(), "kurvana");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return kurvana::cli::parsePlotArguments(static_cast<int>(args.size()), argv.data(), options,
                                          error);
}

inline kurvana::cli::PlotOptions parsed(const std::vector<std::string>& args) {
  kurvana::cli::PlotOptions options;
  std::string error;
  EXPECT_TRUE(parse(args, options, error)) << error;
  return options;
}

}  // namespace plot_args
