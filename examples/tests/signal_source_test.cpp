// signal_source_test.cpp: the signal source module, loaded and stepped through a manager:
// values of each waveform, the moving window, lengths, the four families, noise, settings.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <rtm/BasicDataType.h>
#include <rtm/Manager.h>

#include <kurvana/test/files.h>
#include <kurvana/test/stderr_capture.h>

#include "example_test_support.h"

using example_tests::Probe;
using kurvana::test::countStartingWith;
using kurvana::test::StderrCapture;

namespace {

// Rate 4 Hz and interval 0.25 s: the window moves by exactly one point per cycle, and the
// points of the first sample (indices -3..0 for length 4) sit at phases 1/4, 1/2, 3/4, 0.
class SignalSourceTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a module that
  // did not load.
  void SetUp() override {
    example_tests::configureSteppedManager(manager, KURVANA_EXAMPLES_LIB_DIR, 4.0);
    ASSERT_TRUE(manager.load("SignalSource.so"));
  }

  // Returns an inactive component with no probe on it. Tests connect their probes and activate it
  // themselves, in that order, so that the first sample is recorded too. Settings not named keep
  // the module's defaults, and several expected values below rest on those.
  RTC::RTObject_impl* create(const std::vector<std::pair<std::string, std::string>>& settings) {
    RTC::RTObject_impl* c = manager.createComponent("SignalSource");
    if (c == nullptr) return nullptr;
    for (const auto& s : settings) {
      // One refused setting makes the whole call return nullptr, so the caller's ASSERT stops the
      // test instead of letting it measure a component with other settings.
      if (!c->getConfigAdmin().setParameter(s.first, s.second)) return nullptr;
    }
    return c;
  }

  RTC::Manager manager;
  // After the manager: disconnected before the components go.
  Probe<RTC::TimedShortSeq> shortIn{"ShortIn"};
  Probe<RTC::TimedLongSeq> longIn{"LongIn"};
  Probe<RTC::TimedFloatSeq> floatIn{"FloatIn"};
  Probe<RTC::TimedDoubleSeq> doubleIn{"DoubleIn"};

  // Returns void because gtest's ASSERT macros need it; a failure leaves this helper only, with
  // the failure recorded. Called before the first tick, or the counts and sample indices in the
  // tests would be off.
  void connectAll(RTC::RTObject_impl* c) {
    ASSERT_TRUE(shortIn.connectTo(c->getPort("ShortOut")));
    ASSERT_TRUE(longIn.connectTo(c->getPort("LongOut")));
    ASSERT_TRUE(floatIn.connectTo(c->getPort("FloatOut")));
    ASSERT_TRUE(doubleIn.connectTo(c->getPort("DoubleOut")));
  }
};

// The size check comes first and is fatal, so the loop cannot index past the end of `actual`.
void expectNear(const std::vector<double>& actual, const std::vector<double>& expected,
                double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "value " << i;
}

TEST_F(SignalSourceTest, ProfileAndPortsOfTheFourFamilies) {
  RTC::RTObject_impl* c = create({});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getInstanceName(), "SignalSource0");
  EXPECT_EQ(c->getCategory(), "example");
  const std::vector<std::string> expected = {"ShortOut", "LongOut", "FloatOut", "DoubleOut"};
  // Compared as a vector, so the order of the ports counts as well as their names.
  EXPECT_EQ(c->getPortNames(), expected);
  EXPECT_STREQ(c->getPort("ShortOut")->getDataTypeName(), "TimedShortSeq");
  EXPECT_STREQ(c->getPort("LongOut")->getDataTypeName(), "TimedLongSeq");
  EXPECT_STREQ(c->getPort("FloatOut")->getDataTypeName(), "TimedFloatSeq");
  EXPECT_STREQ(c->getPort("DoubleOut")->getDataTypeName(), "TimedDoubleSeq");
  EXPECT_STREQ(c->getPort("DoubleOut")->getPortType(), "DataOutPort");
}

// The integer results are kept as doubles because Probe::values() turns every family into doubles;
// they can then be compared directly.
struct WaveCase {
  const char* waveform;
  double amplitude;
  double offset;
  std::vector<double> doubles;   // first sample, also as floats
  std::vector<double> integers;  // first sample as short and long (rounded)
};

TEST_F(SignalSourceTest, FirstSampleOfEachWaveformOnEveryFamily) {
  // Each row follows the phases 1/4, 1/2, 3/4, 0. The ramp is amplitude * (2 * phase - 1): 3 * (2
  // * 1/4 - 1) = -1.5 first and -3 at phase 0. For short and long, -1.5 becomes -2 and 1.5 becomes
  // 2, which cutting off the fraction would not give; 0.4 rounds to 0.
  const std::vector<WaveCase> cases = {
      {"sine", 2.0, 1.0, {3.0, 1.0, -1.0, 1.0}, {3, 1, -1, 1}},
      {"square", 2.0, 1.0, {3.0, -1.0, -1.0, 3.0}, {3, -1, -1, 3}},
      {"ramp", 3.0, 0.0, {-1.5, 0.0, 1.5, -3.0}, {-2, 0, 2, -3}},
      {"sine", 0.4, 0.0, {0.4, 0.0, -0.4, 0.0}, {0, 0, 0, 0}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.waveform) + " amplitude " + std::to_string(tc.amplitude));
    RTC::RTObject_impl* c = create({{"waveform", tc.waveform},
                                    {"amplitude", std::to_string(tc.amplitude)},
                                    {"offset", std::to_string(tc.offset)},
                                    {"frequency", "1"},
                                    {"interval", "0.25"},
                                    {"length", "4"}});
    ASSERT_NE(c, nullptr);
    example_tests::FamilyProbes p;
    ASSERT_TRUE(p.connectTo(*c));
    // The name is asked for, not written out, because each round makes a new component.
    ASSERT_EQ(manager.activateComponent(c->getInstanceName()), RTC::RTC_OK);
    example_tests::tick(c);
    // Exactly one sample per tick; being fatal, the check also guards the [0] lookups on the
    // double probe below.
    ASSERT_EQ(p.d.port.count(), 1u);
    expectNear(p.d.values()[0], tc.doubles, 1e-12);
    // A float holds 0.4 only to within about 6e-9, so it needs a wider tolerance than the doubles.
    // The integer families are compared exactly.
    expectNear(p.f.values()[0], tc.doubles, 1e-6);
    EXPECT_EQ(p.l.values()[0], tc.integers);
    EXPECT_EQ(p.s.values()[0], tc.integers);
    EXPECT_NE(p.d.port.samples()[0].tm.sec, 0u) << "samples carry the time they were made";
    ASSERT_TRUE(manager.deleteComponent(c->getInstanceName()));
  }
}

TEST_F(SignalSourceTest, WindowMovesOnePointPerCycleAndRestartsOnActivation) {
  RTC::RTObject_impl* c =
      create({{"waveform", "ramp"}, {"frequency", "0.125"}, {"interval", "0.25"}, {"length", "5"}});
  ASSERT_NE(c, nullptr);
  connectAll(c);
  ASSERT_EQ(manager.activateComponent("SignalSource0"), RTC::RTC_OK);
  for (int i = 0; i < 4; ++i) example_tests::tick(c);
  auto samples = doubleIn.values();
  ASSERT_EQ(samples.size(), 4u);
  // Period 8 s = 32 points: the ramp rises by 1/16 per point.
  const std::vector<double> first = {0.75, 0.8125, 0.875, 0.9375, -1.0};
  // With length 5 the first window holds indices -4 to 0. Index -4 has phase 28/32, giving 2 *
  // 28/32 - 1 = 0.75; index 0 starts a new period and drops to -1.
  expectNear(samples[0], first, 1e-12);
  // Each sample must repeat the last four values of the one before, shifted by one place. The new
  // fifth value is not covered here, hence the separate check after the loop.
  for (std::size_t n = 1; n < samples.size(); ++n) {
    ASSERT_EQ(samples[n].size(), 5u);
    for (std::size_t k = 0; k + 1 < 5; ++k)
      EXPECT_DOUBLE_EQ(samples[n][k], samples[n - 1][k + 1]) << n << "," << k;
  }
  // After four ticks the newest point is index 3, three steps of 1/16 above -1.
  EXPECT_NEAR(samples[3][4], -1.0 + 3 * 0.0625, 1e-12);

  ASSERT_EQ(manager.deactivateComponent("SignalSource0"), RTC::RTC_OK);
  // Activating again puts the window back at index 0. The probe keeps its earlier samples, so the
  // restarted one is the fifth, samples[4].
  ASSERT_EQ(manager.activateComponent("SignalSource0"), RTC::RTC_OK);
  example_tests::tick(c);
  samples = doubleIn.values();
  ASSERT_EQ(samples.size(), 5u);
  expectNear(samples[4], first, 1e-12);
  // Every port sends in each cycle, whichever family is of interest: four ticks before the restart
  // and one after.
  EXPECT_EQ(shortIn.port.count(), 5u);
  EXPECT_EQ(longIn.port.count(), 5u);
  EXPECT_EQ(floatIn.port.count(), 5u);
}

TEST_F(SignalSourceTest, LengthSetsValuesPerSampleOnEveryFamily) {
  RTC::RTObject_impl* c = create({{"length", "0"}});
  ASSERT_NE(c, nullptr);
  connectAll(c);
  ASSERT_EQ(manager.activateComponent("SignalSource0"), RTC::RTC_OK);
  example_tests::tick(c);
  // The component stays active: a changed length applies from the next tick on, without another
  // activation.
  ASSERT_TRUE(c->getConfigAdmin().setParameter("length", "1000"));
  example_tests::tick(c);
  ASSERT_TRUE(c->getConfigAdmin().setParameter("length", "3"));
  example_tests::tick(c);
  const std::vector<std::size_t> lengths = {0, 1000, 3};
  // A length of 0 still sends a sample, an empty one, so three ticks give three samples.
  ASSERT_EQ(doubleIn.port.count(), 3u);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(shortIn.port.samples()[i].data.length(), lengths[i]);
    EXPECT_EQ(longIn.port.samples()[i].data.length(), lengths[i]);
    EXPECT_EQ(floatIn.port.samples()[i].data.length(), lengths[i]);
    EXPECT_EQ(doubleIn.port.samples()[i].data.length(), lengths[i]);
  }
}

TEST_F(SignalSourceTest, IntegerFamiliesHoldValuesWithinTheirRange) {
  RTC::RTObject_impl* c = create(
      {{"waveform", "square"}, {"amplitude", "100000"}, {"interval", "0.25"}, {"length", "4"}});
  ASSERT_NE(c, nullptr);
  connectAll(c);
  ASSERT_EQ(manager.activateComponent("SignalSource0"), RTC::RTC_OK);
  example_tests::tick(c);
  // Values beyond a short stop at its limits. Wrapping to 16 bits would turn 100000 into -31072
  // instead. A long has room for both levels, so it shows them unchanged.
  EXPECT_EQ(shortIn.values()[0], (std::vector<double>{32767, -32768, -32768, 32767}));
  EXPECT_EQ(longIn.values()[0], (std::vector<double>{100000, -100000, -100000, 100000}));
  EXPECT_EQ(doubleIn.values()[0], (std::vector<double>{100000, -100000, -100000, 100000}));
}

TEST_F(SignalSourceTest, NoiseIsReproduciblePerSeedBoundedAndMovesWithTheWindow) {
  const std::vector<std::pair<std::string, std::string>> settings = {{"waveform", "noise"},
                                                                     {"amplitude", "0.5"},
                                                                     {"offset", "10"},
                                                                     {"length", "200"},
                                                                     {"seed", "42"}};
  RTC::RTObject_impl* a = create(settings);
  RTC::RTObject_impl* b = create(settings);
  auto other = settings;
  // Changes the seed, which is why that entry has to stay last in `settings`.
  other.back().second = "43";
  RTC::RTObject_impl* c = create(other);
  ASSERT_TRUE(a && b && c);
  // The fixture has only one double probe, and three components must be recorded apart.
  Probe<RTC::TimedDoubleSeq> pa("A"), pb("B"), pc("C");
  ASSERT_TRUE(pa.connectTo(a->getPort("DoubleOut")));
  ASSERT_TRUE(pb.connectTo(b->getPort("DoubleOut")));
  ASSERT_TRUE(pc.connectTo(c->getPort("DoubleOut")));
  for (auto* x : {a, b, c}) ASSERT_EQ(manager.activateComponent(x->getInstanceName()), RTC::RTC_OK);
  for (int i = 0; i < 3; ++i) {
    // The three take turns, so a random generator shared between them would give a and b different
    // values.
    for (auto* x : {a, b, c}) example_tests::tick(x);
  }
  const auto va = pa.values(), vb = pb.values(), vc = pc.values();
  ASSERT_EQ(va.size(), 3u);
  EXPECT_EQ(va, vb) << "same seed, same values";
  EXPECT_NE(va[0], vc[0]) << "another seed, other values";

  double sum = 0.0;
  for (double v : va[0]) {
    // Amplitude 0.5 around offset 10 gives a half-open range: 9.5 may occur, 10.5 may not.
    EXPECT_GE(v, 9.5);
    EXPECT_LT(v, 10.5);
    sum += v;
  }
  // The mean of 200 uniform values in a range of width 1 has a standard deviation of about 0.02,
  // so 0.15 leaves ample room.
  EXPECT_NEAR(sum / 200.0, 10.0, 0.15) << "uniform around the offset";
  // Rate 4 Hz, interval 0.01 s: 25 points per cycle; a point keeps its value.
  for (std::size_t k = 0; k + 25 < 200; ++k) EXPECT_EQ(va[1][k], va[0][k + 25]) << k;
}

TEST_F(SignalSourceTest, NoiseAddedToARampStaysNearTheRamp) {
  RTC::RTObject_impl* c = create({{"waveform", "ramp"},
                                  {"noise", "0.1"},
                                  {"interval", "0.25"},
                                  {"frequency", "0.125"},
                                  {"length", "32"}});
  ASSERT_NE(c, nullptr);
  connectAll(c);
  ASSERT_EQ(manager.activateComponent("SignalSource0"), RTC::RTC_OK);
  example_tests::tick(c);
  const auto v = doubleIn.values()[0];
  ASSERT_EQ(v.size(), 32u);
  bool anyOff = false;
  for (std::size_t k = 0; k < v.size(); ++k) {
    // Point index k - 31: phase (k - 31) / 32 mod 1 = (k + 1) / 32 mod 1.
    const double phase = static_cast<double>((k + 1) % 32) / 32.0;
    // For k = 0 the phase is 1/32 and the ramp -0.9375; for k = 31 the phase wraps to 0 and the
    // ramp is -1.
    const double ramp = 2.0 * phase - 1.0;
    EXPECT_LE(std::fabs(v[k] - ramp), 0.1) << k;
    // The bound above would also hold for a plain ramp. A deviation over 1e-9, well beyond
    // rounding, shows that noise was added.
    if (std::fabs(v[k] - ramp) > 1e-9) anyOff = true;
  }
  EXPECT_TRUE(anyOff) << "the noise is there";
}

TEST_F(SignalSourceTest, BadSettingsAreReportedOnceAndTheLastGoodValueStays) {
  RTC::RTObject_impl* c = create({{"waveform", "square"}, {"interval", "0.25"}, {"length", "4"}});
  ASSERT_NE(c, nullptr);
  connectAll(c);
  ASSERT_EQ(manager.activateComponent("SignalSource0"), RTC::RTC_OK);
  StderrCapture err;
  // setParameter accepts these values as text; the component judges them itself, which shows in
  // its messages.
  ASSERT_TRUE(c->getConfigAdmin().setParameter("waveform", "triangle"));
  ASSERT_TRUE(c->getConfigAdmin().setParameter("length", "-1"));
  ASSERT_TRUE(c->getConfigAdmin().setParameter("interval", "0"));
  for (int i = 0; i < 3; ++i) example_tests::tick(c);
  const auto lines = err.lines();
  EXPECT_EQ(countStartingWith(err.lines(), "SignalSource0: unknown waveform 'triangle'"), 1u);
  EXPECT_EQ(countStartingWith(err.lines(), "SignalSource0: length -1 is not within 0 to 1000000"),
            1u);
  EXPECT_EQ(countStartingWith(err.lines(),
                              "SignalSource0: interval 0 is not above 0; the interval stays 0.25"),
            1u);
  // Three bad settings over three cycles give three lines, not nine, and nothing else is printed.
  EXPECT_EQ(lines.size(), 3u);
  const auto samples = doubleIn.values();
  ASSERT_EQ(samples.size(), 3u);
  for (const auto& s : samples) {
    ASSERT_EQ(s.size(), 4u) << "length stays 4";
    for (double v : s) EXPECT_EQ(std::fabs(v), 1.0) << "still a square wave";
  }

  // A good value again is taken without a message.
  ASSERT_TRUE(c->getConfigAdmin().setParameter("waveform", "ramp"));
  example_tests::tick(c);
  // The bad length and interval are still set, yet they are not reported again.
  EXPECT_EQ(err.lines().size(), 3u);
  // The window now holds indices 0 to 3. Value 1 has phase 1/4, where the ramp is -0.5; value 0
  // would not do, as the ramp is -1 there, just like a square wave's low level.
  EXPECT_NE(std::fabs(doubleIn.values().back()[1]), 1.0);
}

}  // namespace
