// live_picture.h: a live plot into out.png by the real gnuplot, watched until each of three
// curves is drawn whole, then ended with Ctrl-C.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include <kurvana/test/files.h>
#include <kurvana/test/wait.h>

#include "picture.h"
#include "plot_run.h"

namespace plot_test {

// Each of the three curves drawn whole: far more pixels than its sample in the legend.
inline bool allCurvesDrawn(const Curves& c) {
  return c.decoded && c.count[0] > 400 && c.count[1] > 400 && c.count[2] > 300;
}

inline std::string counts(const Curves& c) {
  return std::to_string(c.count[0]) + " " + std::to_string(c.count[1]) + " " +
         std::to_string(c.count[2]);
}

// Sends `input` (unless empty), waits until out.png shows all three curves, stops the run
// and expects a clean end, and no frame that gnuplot refused.
inline void expectAllCurvesDrawn(PlotRun& run, const std::string& input) {
  if (!input.empty()) {
    ASSERT_TRUE(run.child().send(input));
  }
  Curves curves;
  const bool drawn = kurvana::test::waitUntil(
      [&] {
        curves = curvesIn(kurvana::test::readFile(run.dir() + "/out.png"));
        return allCurvesDrawn(curves);
      },
      std::chrono::seconds(60));
  run.child().signal(SIGINT);
  EXPECT_EQ(run.child().finish(), 0) << run.child().err();
  EXPECT_TRUE(drawn) << "pixels " << counts(curves) << "\n" << run.child().err();
  // gnuplot says what it could not take; a frame that failed would say so here.
  EXPECT_EQ(run.child().err().find("line 0:"), std::string::npos) << run.child().err();
}

}  // namespace plot_test
