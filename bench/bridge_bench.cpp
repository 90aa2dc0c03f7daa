// bridge_bench.cpp: 1,000-double samples over the network bridge on loopback, each path
// against the others in the same run.
//
//   BM_BridgeVsBareVsInProcess   one iteration = one sample on each of three paths, in turn:
//     bridge   OutPort::write in this process -> CDR -> InPortCdr::put over loopback GIOP
//              into a second process (this program with --sink), whose bridge decodes the
//              sample into the receiving in port's ring buffer; the write returns when the
//              sample is in that buffer (flush), so its time is the latency of one sample.
//     bare     InPortCdr::put of an octet sequence of the same size to a servant in the
//              second process that does nothing with it: the limit of the ORB and loopback.
//     local    OutPort::write into an in-process connection (the path without the bridge).
//   Time is the bridge path's. Counters:
//     bridge_samples/s, bare_calls/s, local_samples/s   rates of each path
//     bridge_latency_us, bare_latency_us                mean time of one sample / call
//     bridge_vs_bare                                    bridge rate / bare rate (target >= 0.8)
//     bridge_vs_local                                   bridge rate / in-process rate
#include <benchmark/benchmark.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <DataPort.hh>
#include <OpenRTM.hh>
#include <RTC.hh>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>
#include <rtm/corba/Bridge.h>

extern char** environ;

namespace {

constexpr CORBA::ULong kDoubles = 1000;
std::string g_self;

class Source : public RTC::DataFlowComponentBase {
 public:
  explicit Source(RTC::Manager* m) : DataFlowComponentBase(m), out("DoubleSeqOut", m_value) {
    RTC::Properties none;
    registerPort(*new RTC::DataOutPort("DoubleSeqOut", out, none));
    s_instance = this;
  }
  RTC::TimedDoubleSeq m_value;
  RTC::OutPort<RTC::TimedDoubleSeq> out;
  static Source* s_instance;
};
Source* Source::s_instance = nullptr;

class Sink : public RTC::DataFlowComponentBase {
 public:
  explicit Sink(RTC::Manager* m) : DataFlowComponentBase(m), in("DoubleSeqIn", m_value) {
    RTC::Properties none;
    registerPort(*new RTC::DataInPort("DoubleSeqIn", in, none));
  }
  RTC::TimedDoubleSeq m_value;
  RTC::InPort<RTC::TimedDoubleSeq> in;
};

class BareSink : public POA_Wire::OpenRTM::InPortCdr {
 public:
  Wire::OpenRTM::PortStatus put(const Wire::OpenRTM::CdrData&) override {
    return Wire::OpenRTM::PORT_OK;
  }
};

template <class T>
void registerType(RTC::Manager& m, const char* type) {
  const char* spec[] = {"implementation_id",     type, "type_name", type, "max_instance", "1",
                        "exec_cx.periodic.rate", "10", "",          ""};
  RTC::Properties profile(spec);
  m.registerFactory(profile, RTC::Create<T>, RTC::Delete<T>);
}

// The second process: a bridge with a sink component, and a bare servant beside it.
int sinkMain() {
  RTC::Manager m;
  m.getConfig().setProperty("corba.endpoints", "127.0.0.1");
  registerType<Sink>(m, "Sink");
  if (!m.createComponent("Sink")) return 1;
  auto bridge = RTC::corba::Bridge::start(m);
  if (!bridge) return 1;
  int argc = 0;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);  // the bridge's ORB
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
  auto* bare = new BareSink;
  PortableServer::ObjectId_var oid = poa->activate_object(bare);
  bare->_remove_ref();
  CORBA::Object_var bareRef = poa->id_to_reference(oid);
  CORBA::String_var bareIor = orb->object_to_string(bareRef);
  std::cout << "READY " << bridge->componentReference("Sink0") << " " << bareIor.in() << std::endl;
  char c;
  while (read(0, &c, 1) > 0) {
  }
  poa->deactivate_object(oid);
  bridge.reset();
  m.shutdown();
  return 0;
}

Wire::RTC::PortService_ptr portOf(CORBA::ORB_ptr orb, const std::string& ior, const char* suffix) {
  CORBA::Object_var obj = orb->string_to_object(ior.c_str());
  Wire::RTC::RTObject_var rtc = Wire::RTC::RTObject::_narrow(obj);
  Wire::RTC::PortServiceList_var ports = rtc->get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    Wire::RTC::PortProfile_var pp = ports[i]->get_port_profile();
    std::string name = static_cast<const char*>(pp->name);
    if (name.size() >= std::strlen(suffix) &&
        name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
      return Wire::RTC::PortService::_duplicate(ports[i].in());
  }
  return Wire::RTC::PortService::_nil();
}

void BM_BridgeVsBareVsInProcess(benchmark::State& state) {
  // The sink process, connected through a pipe: it lives while its standard input is open.
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
  posix_spawn_file_actions_addclose(&fa, toChild[1]);
  posix_spawn_file_actions_addclose(&fa, fromChild[0]);
  std::string arg = "--sink";
  char* argv[] = {&g_self[0], &arg[0], nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, g_self.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(toChild[0]);
  close(fromChild[1]);
  if (rc != 0) {
    state.SkipWithError("cannot start the sink process");
    return;
  }
  std::string line;
  char c;
  pollfd pfd{fromChild[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&pfd, 1, 20000) > 0 &&
         read(fromChild[0], &c, 1) == 1)
    line += c;
  close(fromChild[0]);
  char compIor[4096] = {0}, bareIor[4096] = {0};
  if (std::sscanf(line.c_str(), "READY %4095s %4095s", compIor, bareIor) != 2) {
    state.SkipWithError("the sink process did not start");
    close(toChild[1]);
    waitpid(pid, nullptr, 0);
    return;
  }

  {
    RTC::Manager m;
    m.getConfig().setProperty("corba.endpoints", "127.0.0.1");
    registerType<Source>(m, "Source");
    m.createComponent("Source");
    auto bridge = RTC::corba::Bridge::start(m);
    int argc = 0;
    CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
    Wire::RTC::PortService_var src =
        portOf(orb, bridge->componentReference("Source0"), ".DoubleSeqOut");
    Wire::RTC::PortService_var dst = portOf(orb, compIor, ".DoubleSeqIn");
    CORBA::Object_var bareObj = orb->string_to_object(bareIor);
    Wire::OpenRTM::InPortCdr_var bare = Wire::OpenRTM::InPortCdr::_narrow(bareObj);

    Wire::RTC::ConnectorProfile cp;
    cp.name = CORBA::string_dup("bench");
    cp.connector_id = CORBA::string_dup("");
    cp.ports.length(2);
    cp.ports[0] = Wire::RTC::PortService::_duplicate(src);
    cp.ports[1] = Wire::RTC::PortService::_duplicate(dst);
    const char* props[][2] = {{"dataport.dataflow_type", "push"},
                              {"dataport.interface_type", "corba_cdr"},
                              {"dataport.subscription_type", "flush"},
                              {"dataport.data_type", "IDL:RTC/TimedDoubleSeq:1.0"}};
    cp.properties.length(4);
    for (CORBA::ULong i = 0; i < 4; ++i) {
      cp.properties[i].name = CORBA::string_dup(props[i][0]);
      cp.properties[i].value <<= props[i][1];
    }
    if (src->connect(cp) != Wire::RTC::RTC_OK) state.SkipWithError("connect failed");

    // The in-process path: a port pair of this process.
    RTC::TimedDoubleSeq localOutValue, localInValue;
    RTC::OutPort<RTC::TimedDoubleSeq> localOut("out", localOutValue);
    RTC::InPort<RTC::TimedDoubleSeq> localIn("in", localInValue);
    RTC::Properties none;
    RTC::DataOutPort regOut("out", localOut, none);
    RTC::DataInPort regIn("in", localIn, none);
    RTC::ConnectorProfile lp;
    RTC::connectPorts(regOut, regIn, lp, true);

    RTC::TimedDoubleSeq sample;
    sample.data.length(kDoubles);
    for (CORBA::ULong i = 0; i < kDoubles; ++i) sample.data[i] = 0.001 * i;
    // The bytes of the same sample (sec, nsec, length, pad, doubles), for the bare call.
    std::vector<CORBA::Octet> bytes(16 + 8 * kDoubles, 0);
    Wire::OpenRTM::CdrData octets(static_cast<CORBA::ULong>(bytes.size()),
                                  static_cast<CORBA::ULong>(bytes.size()), bytes.data(), false);

    using Clock = std::chrono::steady_clock;
    double bridgeS = 0, bareS = 0, localS = 0;
    bool ok = true;
    for (auto _ : state) {
      auto t0 = Clock::now();
      ok = Source::s_instance->out.write(sample) && ok;
      auto t1 = Clock::now();
      ok = bare->put(octets) == Wire::OpenRTM::PORT_OK && ok;
      auto t2 = Clock::now();
      ok = localOut.write(sample) && ok;
      auto t3 = Clock::now();
      double b = std::chrono::duration<double>(t1 - t0).count();
      bridgeS += b;
      bareS += std::chrono::duration<double>(t2 - t1).count();
      localS += std::chrono::duration<double>(t3 - t2).count();
      state.SetIterationTime(b);
    }
    if (!ok) state.SkipWithError("a sample was refused");
    double n = static_cast<double>(state.iterations());
    if (n > 0 && bridgeS > 0 && bareS > 0 && localS > 0) {
      state.counters["bridge_samples/s"] = n / bridgeS;
      state.counters["bare_calls/s"] = n / bareS;
      state.counters["local_samples/s"] = n / localS;
      state.counters["bridge_latency_us"] = 1e6 * bridgeS / n;
      state.counters["bare_latency_us"] = 1e6 * bareS / n;
      state.counters["bridge_vs_bare"] = bareS / bridgeS;
      state.counters["bridge_vs_local"] = localS / bridgeS;
    }
    src->disconnect_all();
    regOut.disconnect_all();
    bridge.reset();
    m.shutdown();
  }
  close(toChild[1]);
  waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_BridgeVsBareVsInProcess)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  char path[4096] = {0};
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  g_self = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : argv[0];
  if (argc > 1 && std::string(argv[1]) == "--sink") return sinkMain();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
