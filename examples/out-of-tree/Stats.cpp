// Stats.cpp: an RT-component built outside the Kurvana tree, against the installed framework
// layer (find_package(KurvanaRTM), or pkg-config kurvana-rtm). For every sample that arrives
// on its in port "in" (TimedDoubleSeq) it prints one line on the standard error stream:
//   Stats0: 3 values, min -3, max 2.5, mean 0.166667
// Configuration parameter "digits" (default 6): significant digits of the numbers, 1 to 17.
#include <algorithm>
#include <cstdio>
#include <string>

#include <rtm/BasicDataType.h>
#include <rtm/DataFlowComponentBase.h>
#include <rtm/Factory.h>
#include <rtm/InPort.h>
#include <rtm/Manager.h>
#include <rtm/Profile.h>
#include <rtm/Properties.h>

namespace {

class Stats : public RTC::DataFlowComponentBase {
 public:
  explicit Stats(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_in("in", m_sample) {
    // The runtime owns the registered port; it refers to m_in, which this object owns.
    addInPort("in", m_in);
  }
  // The registered port refers to m_in, which goes before the base class would free the
  // port: remove it first (finalize() normally has).
  ~Stats() override {
    if (getPort("in") != nullptr) deletePortByName("in");
  }
  Stats(const Stats&) = delete;
  Stats& operator=(const Stats&) = delete;

  RTC::ReturnCode_t onInitialize() override {
    bindParameter("digits", m_digits, "6");
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    if (!m_in.isNew()) return RTC::RTC_OK;
    const RTC::TimedDoubleSeq& sample = m_in.read();
    const CORBA::ULong n = sample.data.length();
    std::string line = getInstanceName() + ": " + std::to_string(n) + " values";
    if (n > 0) {
      double lo = sample.data[0], hi = sample.data[0], sum = 0.0;
      for (CORBA::ULong i = 0; i < n; ++i) {
        lo = std::min(lo, sample.data[i]);
        hi = std::max(hi, sample.data[i]);
        sum += sample.data[i];
      }
      line += ", min " + number(lo) + ", max " + number(hi) + ", mean " + number(sum / n);
    }
    line += '\n';
    // One write, so that lines of other threads do not cut into it.
    std::fwrite(line.data(), 1, line.size(), stderr);
    return RTC::RTC_OK;
  }

 private:
  std::string number(double v) const {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", std::clamp(m_digits, 1, 17), v);
    return text;
  }

  int m_digits = 6;
  RTC::TimedDoubleSeq m_sample;
  RTC::InPort<RTC::TimedDoubleSeq> m_in;
};

}  // namespace

// Module entry: rtcd loads Stats.so and calls StatsInit (the file's name + "Init"), which
// registers the component type with its profile and its creation and destruction
// functions. The only symbol the module exports (it is built with hidden visibility).
extern "C" __attribute__((visibility("default"))) void StatsInit(RTC::Manager* manager) {
  // The keys every type has (implementation_id, version, kind, language, ...), and
  // conf.default.NAME for each configuration parameter with its default.
  RTC::Properties profile =
      RTC::makeProfile({"Stats", "One line of statistics per sample of numbers", "example",
                        "PERIODIC", "10", "Kurvana examples"},
                       {{"digits", "6"}});
  manager->registerFactory(profile, RTC::Create<Stats>, RTC::Delete<Stats>);
}
