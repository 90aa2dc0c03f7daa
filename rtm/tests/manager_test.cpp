// Tests of the manager with the small modules built in the tree (TestProbe.so, TestFlow.so):
// loading, factories, instances and their properties, contexts, connections named in the
// configuration, deletion and the order of shutdown (its component listeners:
// manager_listeners_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/Manager.h>

#include <kurvana/test/files.h>
#include <kurvana/test/stderr_capture.h>
#include <kurvana/test/wait.h>

#include "manager_fixture.h"

namespace {

using kurvana::test::indexOf;
using manager_test::Local;
using manager_test::ManagerTest;

// ---------------------------------------------------------------------------------------
// Modules

TEST_F(ManagerTest, LoadsAModuleFromTheLoadPathAndCallsItsInitFunction) {
  // The load path is a comma-separated list. Its first folder does not exist, so the load succeeds
  // only if the search goes on to the second entry, and the blank after the comma must not become
  // part of the folder's name.
  mgr.getConfig().setProperty("manager.modules.load_path", "/nonexistent, " TEST_MODULE_DIR);
  ASSERT_TRUE(mgr.load("TestProbe.so"));
  EXPECT_TRUE(logHas("init TestProbe"));
  ASSERT_EQ(mgr.getLoadedModules().size(), 1u);
  // The recorded name is the load-path entry joined to the file name, not the bare name given to
  // load().
  EXPECT_EQ(mgr.getLoadedModules()[0], std::string(TEST_MODULE_DIR) + "/TestProbe.so");
  // The profiles were copied: the module's temporary property objects are long gone.
  const std::vector<RTC::Properties> profiles = mgr.getFactoryProfiles();
  // One module can register several factories; this one brings three. The indexes below rely on
  // Probe being the first of them.
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].getProperty("type_name"), "Probe");
  EXPECT_EQ(profiles[0].getProperty("max_instance"), "2");
  EXPECT_EQ(profiles[0].getProperty("conf.default.label"), "none");
  // Loading it again neither reopens nor registers anything twice.
  kurvana::test::StderrCapture err;
  // The name without its extension has to lead to the module that is already open. Had the init
  // function run again, its second registration of Probe would have been refused with a line on
  // stderr, so the empty capture proves that it did not run.
  EXPECT_TRUE(mgr.load("TestProbe"));  // the extension is optional
  err.restore();
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(mgr.getLoadedModules().size(), 1u);
}

// All cases use the same manager, so the two checks after the loop cover them together. The cases
// fail at different stages: the file is not found, the file opens but lacks the init function
// asked for, or there is no name to look for. An absolute path is reported with the system's own
// reason, a bare name with the load path that was searched.
TEST_F(ManagerTest, LoadFailuresAreOneLineEach) {
  struct Case {
    std::string file, init;
    std::vector<std::string> mustContain;
  } cases[] = {
      {"Missing.so", "", {"Missing.so", "manager.modules.load_path", TEST_MODULE_DIR}},
      {"/nonexistent/dir/Missing.so", "", {"/nonexistent/dir/Missing.so", "No such file"}},
      {"TestProbe.so", "NoSuchInit", {"TestProbe.so", "NoSuchInit", "undefined symbol"}},
      {std::string(TEST_MODULE_DIR) + "/TestFlow.so", "TestProbeInit", {"TestProbeInit"}},
      {"", "", {"without a file name"}},
  };
  for (const Case& c : cases) {
    kurvana::test::StderrCapture err;
    EXPECT_FALSE(mgr.load(c.file, c.init)) << c.file;
    err.restore();
    const auto lines = err.lines();
    // An assertion rather than an expectation, because lines[0] is read next and must exist.
    ASSERT_EQ(lines.size(), 1u) << c.file << ": " << err.text();
    for (const std::string& part : c.mustContain)
      EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0] << " lacks " << part;
  }
  // TestProbe.so and TestFlow.so exist and fail only for want of the init function. They must not
  // stay in the list of loaded modules either.
  EXPECT_TRUE(mgr.getLoadedModules().empty());
  EXPECT_TRUE(mgr.getFactoryProfiles().empty());
}

// ---------------------------------------------------------------------------------------
// Factories and instances

TEST_F(ManagerTest, SecondFactoryOfATypeIsRefused) {
  // Keys and values alternate: type_name is Local, category is unit.
  const char* const spec[] = {"type_name", "Local", "category", "unit", ""};
  RTC::Properties profile(spec);
  ASSERT_TRUE(mgr.registerFactory(profile, RTC::Create<Local>, RTC::Delete<Local>));
  // This changes the caller's object after the registration. The second attempt therefore offers a
  // profile that differs in its description and is still refused, since the type name is the same.
  // The last check of the test reads the first profile back without the change.
  profile.setProperty("description", "changed afterwards");
  kurvana::test::StderrCapture err;
  EXPECT_FALSE(mgr.registerFactory(profile, RTC::Create<Local>, RTC::Delete<Local>));
  RTC::Properties nameless;
  // The type name is what a factory is found by at creation, so a profile without one is refused,
  // with a message of its own.
  EXPECT_FALSE(mgr.registerFactory(nameless, RTC::Create<Local>, RTC::Delete<Local>));
  err.restore();
  EXPECT_EQ(err.lines(), (std::vector<std::string>{
                             "Manager: a factory for component type Local is registered already; "
                             "the new one is refused",
                             "Manager: cannot register a factory: its profile has no type_name"}));
  ASSERT_EQ(mgr.getFactoryProfiles().size(), 1u);
  EXPECT_EQ(mgr.getFactoryProfiles()[0].getProperty("description"), "");  // a copy was kept
}

// The limit of two comes from max_instance in the profile of Probe. Numbers start at 0 and a freed
// one is used again: with Probe0 and Probe1 alive a third is refused, and after Probe0 is deleted
// the next instance is Probe0, not Probe2.
TEST_F(ManagerTest, InstancesAreNamedWithTheLowestUnusedNumberUpToMaxInstance) {
  ASSERT_TRUE(mgr.load("TestProbe.so"));
  RTC::RTObject_impl* p0 = mgr.createComponent("Probe");
  RTC::RTObject_impl* p1 = mgr.createComponent("Probe");
  ASSERT_NE(p0, nullptr);
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(p0->getInstanceName(), "Probe0");
  EXPECT_EQ(p1->getInstanceName(), "Probe1");
  EXPECT_EQ(mgr.getComponent("Probe1"), p1);
  // The list is expected in the order of creation.
  EXPECT_EQ(mgr.getComponents(), (std::vector<RTC::RTObject_impl*>{p0, p1}));
  // An instance starts with the properties of its type's profile, here the description, and its
  // own instance_name is added to them.
  EXPECT_EQ(p0->getProperties().getProperty("description"), "Logs its actions");
  EXPECT_EQ(p0->getProperties().getProperty("instance_name"), "Probe0");
  // createComponent() hands back a component that is initialized already and belongs to a context,
  // hence INACTIVE and not CREATED.
  EXPECT_TRUE(p0->isInitialized());
  EXPECT_EQ(mgr.getComponentState("Probe0"), RTC::INACTIVE_STATE);

  kurvana::test::StderrCapture err;
  EXPECT_EQ(mgr.createComponent("Probe"), nullptr);
  err.restore();
  EXPECT_EQ(err.lines(),
            std::vector<std::string>{
                "Manager: cannot create another component of type Probe: max_instance 2 reached"});

  // Deletion frees both a place under max_instance and the number 0.
  ASSERT_TRUE(mgr.deleteComponent("Probe0"));
  RTC::RTObject_impl* again = mgr.createComponent("Probe");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->getInstanceName(), "Probe0");
  // A chosen name.
  ASSERT_TRUE(mgr.deleteComponent("Probe1"));
  // What follows the question mark is a list of key=value pairs joined by '&', which become
  // properties of the new instance. instance_name replaces the generated name, and a key that the
  // profile does not have is kept as well. Probe1 had to go first: with the new Probe0 it filled
  // both places.
  RTC::RTObject_impl* named = mgr.createComponent("Probe?instance_name=Front&extra.key=1");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->getInstanceName(), "Front");
  EXPECT_EQ(named->getProperties().getProperty("extra.key"), "1");
}

// Creation can fail in three places: no factory is found, the constructor throws, or onInitialize
// returns an error. In each case the caller gets a null pointer and one line. The exception of
// Thrower must not leave createComponent(), or the test would fail on it.
TEST_F(ManagerTest, CreationFailuresAreCaughtAndReported) {
  ASSERT_TRUE(mgr.load("TestProbe.so"));
  struct Case {
    const char* type;
    const char* line;
  } cases[] = {
      {"Nobody",
       "Manager: cannot create a component of type Nobody: no factory of that type (is its module "
       "loaded?)"},
      {"Thrower",
       "Manager: cannot create Thrower0: its constructor threw an exception (no resources for a "
       "Thrower)"},
      {"FailInit", "Manager: cannot create FailInit0: onInitialize returned RTC_ERROR"},
  };
  for (const auto& c : cases) {
    kurvana::test::StderrCapture err;
    EXPECT_EQ(mgr.createComponent(c.type), nullptr);
    err.restore();
    EXPECT_EQ(err.lines(), std::vector<std::string>{c.line});
  }
  // FailInit was fully constructed when it failed, so it has to be destroyed again. Thrower never
  // became an object, so there is nothing to destroy.
  EXPECT_TRUE(logHas("destroy FailInit"));  // destroyed through its factory
  EXPECT_TRUE(mgr.getComponents().empty());
}

// Settings are laid over each other from the general to the particular: the type's profile, the
// file named under test.Probe for all its instances, then what is given under test.Probe1 for that
// instance. Probe0 has nothing of its own and ends with value 7 and label typewide.
TEST_F(ManagerTest, ConfigurationFilesOverlayTheProfile) {
  kurvana::test::writeFile(dir.file("probe.conf"),
                           "conf.default.value: 7\n"
                           "conf.default.label: typewide\n");
  // The label mine belongs to the set "default", while the last line makes "fast" the active set.
  // Probe1 must therefore show value 9 from "fast", and mine must not appear in its log line.
  kurvana::test::writeFile(dir.file("probe1.conf"),
                           "conf.default.label: mine\n"
                           "conf.fast.value: 9\n"
                           "configuration.active_config: fast\n");
  RTC::Properties& cfg = mgr.getConfig();
  // These keys have to be in place before createComponent(), which reads them to build the
  // properties of the instance.
  cfg.setProperty("test.Probe.config_file", dir.file("probe.conf"));
  cfg.setProperty("test.Probe1.config_file", dir.file("probe1.conf"));
  cfg.setProperty("test.Probe1.vendor", "inline");
  ASSERT_TRUE(mgr.load("TestProbe.so"));
  RTC::RTObject_impl* p0 = mgr.createComponent("Probe");
  RTC::RTObject_impl* p1 = mgr.createComponent("Probe");
  ASSERT_NE(p0, nullptr);
  ASSERT_NE(p1, nullptr);
  // An instance's property can also be given directly in the manager's configuration, without a
  // file. It replaces the profile's vendor for Probe1, and Probe0 keeps the profile's.
  EXPECT_EQ(p1->getProperties().getProperty("vendor"), "inline");
  EXPECT_EQ(p0->getProperties().getProperty("vendor"), "Kurvana tests");
  EXPECT_EQ(p1->getConfigAdmin().getActiveId(), "fast");
  EXPECT_EQ(p0->getConfigAdmin().getActiveId(), "default");
  // onActivated logs the variables bound to the configuration, so the log shows the values the
  // component really works with, not just the stored properties.
  ASSERT_EQ(mgr.activateComponent("Probe0"), RTC::RTC_OK);
  ASSERT_EQ(mgr.activateComponent("Probe1"), RTC::RTC_OK);
  EXPECT_TRUE(logHas("Probe0 onActivated value=7 label=typewide"));
  // Set "fast" has no label: the variable keeps its bound default.
  EXPECT_TRUE(logHas("Probe1 onActivated value=9 label=none"));
}

// Two rules are checked. A relative file name in rtc.conf is looked up in the folder of rtc.conf,
// and a configuration file that cannot be opened costs one line but not the component.
TEST_F(ManagerTest, ConfigurationFileNextToTheManagersFileAndMissingFiles) {
  kurvana::test::writeFile(dir.file("rtc.conf"),
                           "test.Probe.config_file: probe.conf\n"
                           "test.Probe1.config_file: missing.conf\n");
  kurvana::test::writeFile(dir.file("probe.conf"), "conf.default.value: 3\n");
  const std::string conf = dir.file("rtc.conf");
  // configure() takes its arguments in the form main() gets them, hence the casts. The string conf
  // has to outlive the call because argv points into it.
  char* argv[] = {const_cast<char*>("test"), const_cast<char*>("-f"),
                  const_cast<char*>(conf.c_str())};
  ASSERT_TRUE(mgr.configure(3, argv));
  ASSERT_TRUE(mgr.load("TestProbe.so"));
  ASSERT_NE(mgr.createComponent("Probe"), nullptr);
  // The capture starts after Probe0 has been created, so the one line expected can only come from
  // Probe1.
  kurvana::test::StderrCapture err;
  ASSERT_NE(mgr.createComponent("Probe"), nullptr);  // created all the same
  err.restore();
  ASSERT_EQ(err.lines().size(), 1u);
  EXPECT_EQ(err.lines()[0],
            "Manager: Probe1: cannot open configuration file missing.conf "
            "(test.Probe1.config_file): No such file or directory");
  ASSERT_EQ(mgr.activateComponent("Probe0"), RTC::RTC_OK);
  // Probe1 lacks its own file but still gets the type's, so it shows value 3 and not the built-in
  // default.
  ASSERT_EQ(mgr.activateComponent("Probe1"), RTC::RTC_OK);
  EXPECT_TRUE(logHas("Probe0 onActivated value=3 label=none"));
  EXPECT_TRUE(logHas("Probe1 onActivated value=3 label=none"));
}

// Two -f files in folders of their own, read from a working directory that holds a decoy of
// the same name: each file's relative paths are taken from its own folder, not from the
// working directory and not from the folder of the last -f file; a file found only from the
// working directory still is.
TEST_F(ManagerTest, PathsInAConfigurationFileAreTakenFromItsOwnFolder) {
  // There are three files named probe.conf, each with its own value: 1 in a, 2 in b and 9 in the
  // working directory. The value logged by a component thus tells which folder was used. Probe0
  // must show 1 and Probe1 must show 2; a 9 would mean that the decoy was read.
  std::filesystem::create_directories(dir.file("a"));
  std::filesystem::create_directories(dir.file("b"));
  kurvana::test::writeFile(dir.file("a/rtc.conf"),
                           "test.Probe.config_file: cwd-only.conf\n"
                           "test.Probe0.config_file: probe.conf\n");
  kurvana::test::writeFile(dir.file("a/probe.conf"), "conf.default.value: 1\n");
  // ${config_dir} stands for the folder of the file it is written in, as spelt on the command
  // line. Here that is b, so the vendor becomes b/x. In b/probe.conf, which is reached through
  // this file, it gives b again.
  kurvana::test::writeFile(dir.file("b/more.conf"),
                           "test.Probe1.config_file: probe.conf\n"
                           "test.Probe1.vendor: ${config_dir}/x\n");
  kurvana::test::writeFile(dir.file("b/probe.conf"),
                           "conf.default.value: 2\n"
                           "conf.default.label: ${config_dir}\n");
  kurvana::test::writeFile(dir.file("probe.conf"), "conf.default.value: 9\n");
  kurvana::test::writeFile(dir.file("cwd-only.conf"), "conf.default.label: cwd\n");

  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // since a failing ASSERT leaves the test at once and later tests would then run in this folder.
  // That is why the outcomes are kept in booleans until then.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  char* argv[] = {const_cast<char*>("test"), const_cast<char*>("-f"),
                  const_cast<char*>("a/rtc.conf"), const_cast<char*>("-f"),
                  const_cast<char*>("b/more.conf")};
  const bool configured = mgr.configure(5, argv);
  bool created = false;
  if (configured && mgr.load("TestProbe.so")) {
    kurvana::test::StderrCapture err;
    // The operands of && are evaluated from left to right, so the first call makes Probe0 and the
    // second Probe1, and the second is not tried if the first fails.
    created = mgr.createComponent("Probe") != nullptr && mgr.createComponent("Probe") != nullptr;
    err.restore();
    // cwd-only.conf is missing from folder a, but finding it from the working directory is no
    // problem to report.
    EXPECT_TRUE(err.lines().empty()) << ::testing::PrintToString(err.lines());
  }
  std::filesystem::current_path(before);
  ASSERT_TRUE(configured);
  ASSERT_TRUE(created);

  EXPECT_EQ(mgr.getComponent("Probe1")->getProperties().getProperty("vendor"), "b/x");
  ASSERT_EQ(mgr.activateComponent("Probe0"), RTC::RTC_OK);
  ASSERT_EQ(mgr.activateComponent("Probe1"), RTC::RTC_OK);
  // The value comes from the instance's own file and the label from the type's file, which does
  // not set a value: both layers arrive, each from a different folder.
  EXPECT_TRUE(logHas("Probe0 onActivated value=1 label=cwd"));
  EXPECT_TRUE(logHas("Probe1 onActivated value=2 label=b"));
}

// The keys are accepted with the prefix exec_cx and with exec_cxt. If both are given, exec_cx
// wins: the fourth case gives 20 and 50 and expects 50. Without keys the context is periodic at
// 1000 cycles a second. An unknown type or an unusable rate falls back to that default with one
// line each, so FancyEC together with the rate 'fast' makes two lines.
TEST_F(ManagerTest, ExecutionContextTypeAndRateComeFromTheConfiguration) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> keys;
    const char* type;
    double rate;
    std::size_t stderrLines;
    std::string line = "";  // the one line expected, when given
  } cases[] = {
      {{}, "PeriodicExecutionContext", 1000.0, 0},
      {{{"exec_cx.periodic.type", "ExtTrigExecutionContext"}},
       "ExtTrigExecutionContext",
       1000.0,
       0},
      {{{"exec_cxt.periodic.type", "ExtTrigExecutionContext"}, {"exec_cxt.periodic.rate", "20"}},
       "ExtTrigExecutionContext",
       20.0,
       0},
      {{{"exec_cxt.periodic.type", "ExtTrigExecutionContext"},
        {"exec_cx.periodic.type", "PeriodicExecutionContext"},
        {"exec_cxt.periodic.rate", "20"},
        {"exec_cx.periodic.rate", "50"}},
       "PeriodicExecutionContext",
       50.0,
       0},
      {{{"exec_cx.periodic.type", "FancyEC"}, {"exec_cx.periodic.rate", "fast"}},
       "PeriodicExecutionContext",
       1000.0,
       2},
      {{{"exec_cx.periodic.rate", "-5"}}, "PeriodicExecutionContext", 1000.0, 1},
      // A rate that only spins a processor is taken, and said; a context that is only
      // ticked has no period to spin.
      {{{"exec_cx.periodic.rate", "10000"}}, "PeriodicExecutionContext", 10000.0, 0},
      {{{"exec_cx.periodic.rate", "1e9"}},
       "PeriodicExecutionContext",
       1e9,
       1,
       "Manager: Probe0: exec_cx.periodic.rate '1e9' is more than 10000 cycles a second; its "
       "context will keep a processor busy"},
      {{{"exec_cx.periodic.type", "ExtTrigExecutionContext"}, {"exec_cx.periodic.rate", "1e9"}},
       "ExtTrigExecutionContext",
       1e9,
       0},
  };
  for (const Case& c : cases) {
    // A manager of its own for each case keeps the keys of one case from reaching the next. It
    // also makes the component Probe0 each time, the name that the expected message contains. The
    // fixture's settings do not apply to it, so the load path is set here.
    RTC::Manager m;
    m.getConfig().setProperty("manager.modules.load_path", TEST_MODULE_DIR);
    for (const auto& kv : c.keys) m.getConfig().setProperty(kv.first, kv.second);
    ASSERT_TRUE(m.load("TestProbe.so"));
    // Opened after the load, so that only lines written while the component is created are
    // counted.
    kurvana::test::StderrCapture err;
    RTC::RTObject_impl* comp = m.createComponent("Probe");
    err.restore();
    ASSERT_NE(comp, nullptr);
    // Context 0 is the one that the manager made for the component at its creation.
    RTC::ExecutionContextBase* ec = comp->getExecutionContext(0);
    ASSERT_NE(ec, nullptr);
    EXPECT_EQ(ec->getTypeName(), std::string(c.type));
    EXPECT_EQ(ec->get_rate(), c.rate);
    // This holds for the externally triggered context too: it runs from the start, though it makes
    // no cycles by itself.
    EXPECT_TRUE(ec->is_running());
    EXPECT_EQ(err.lines().size(), c.stderrLines) << err.text();
    if (!c.line.empty()) {
      EXPECT_EQ(err.lines(), std::vector<std::string>{c.line});
    }
  }
}

// The context is externally triggered and nobody ticks it here. The new state is nevertheless read
// right after each call, so the calls must complete the change themselves and not leave it to a
// next cycle.
TEST_F(ManagerTest, StateChangesThroughTheManager) {
  mgr.getConfig().setProperty("exec_cx.periodic.type", "ExtTrigExecutionContext");
  ASSERT_TRUE(mgr.load("TestProbe.so"));
  RTC::RTObject_impl* p = mgr.createComponent("Probe");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(mgr.activateComponent("Probe0"), RTC::RTC_OK);
  EXPECT_EQ(mgr.getComponentState("Probe0"), RTC::ACTIVE_STATE);
  kurvana::test::StderrCapture err;
  // The two refusals differ in their code: a known component in the wrong state gives
  // PRECONDITION_NOT_MET, an unknown name gives BAD_PARAMETER.
  EXPECT_EQ(mgr.activateComponent("Probe0"), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(mgr.activateComponent("Ghost0"), RTC::BAD_PARAMETER);
  ASSERT_EQ(mgr.deactivateComponent("Probe0"), RTC::RTC_OK);
  // The parameter makes onActivated return an error. The code returned is the same as for a
  // component that is already active, but this time the callback ran, so the component ends in the
  // error state and has to be reset.
  ASSERT_TRUE(p->getConfigAdmin().setParameter("fail_activate", "1"));
  EXPECT_EQ(mgr.activateComponent("Probe0"), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(mgr.getComponentState("Probe0"), RTC::ERROR_STATE);
  // With the cause removed, the reset takes the component from the error state to INACTIVE, not
  // back to ACTIVE.
  ASSERT_TRUE(p->getConfigAdmin().setParameter("fail_activate", "0"));
  EXPECT_EQ(mgr.resetComponent("Probe0"), RTC::RTC_OK);
  EXPECT_EQ(mgr.getComponentState("Probe0"), RTC::INACTIVE_STATE);
  // Asking for the state of an unknown name gives CREATED_STATE and writes nothing: the list below
  // has no line for it.
  EXPECT_EQ(mgr.getComponentState("Ghost0"), RTC::CREATED_STATE);
  err.restore();
  EXPECT_EQ(err.lines(), (std::vector<std::string>{
                             "Manager: cannot activate Probe0: it is ACTIVE, not INACTIVE",
                             "Manager: cannot activate Ghost0: no component instance of that name",
                             "Manager: activation of Probe0 failed: onActivated returned an error; "
                             "the component is in the error state"}));
  EXPECT_TRUE(logHas("Probe0 onAborting"));
}

// Deleting an active component has to take it through its whole end of life: onDeactivated,
// onShutdown, onFinalize and then its destruction.
TEST_F(ManagerTest, DeleteComponentDeactivatesFinalizesAndDestroys) {
  ASSERT_TRUE(mgr.load("TestProbe.so"));
  ASSERT_NE(mgr.createComponent("Probe"), nullptr);
  ASSERT_EQ(mgr.activateComponent("Probe0"), RTC::RTC_OK);
  // Waiting for a cycle makes sure that the deletion meets a component which its context is really
  // executing.
  ASSERT_TRUE(waitForLog("Probe0 onExecute"));
  ASSERT_TRUE(mgr.deleteComponent("Probe0"));
  const auto l = log();
  const int deact = indexOf(l, "Probe0 onDeactivated");
  const int shut = indexOf(l, "Probe0 onShutdown");
  const int fin = indexOf(l, "Probe0 onFinalize");
  const int destroy = indexOf(l, "destroy Probe0");
  // Once the first position is known to be valid, the chain of strict comparisons also proves that
  // the later entries exist, because a missing one would have a negative index and break it.
  ASSERT_GE(deact, 0);
  EXPECT_LT(deact, shut);
  EXPECT_LT(shut, fin);
  EXPECT_LT(fin, destroy);
  EXPECT_EQ(mgr.getComponent("Probe0"), nullptr);
  EXPECT_FALSE(logHas("unload TestProbe"));  // modules stay until shutdown
  kurvana::test::StderrCapture err;
  // The name is free after the first deletion, so a second one is an error for the caller and is
  // reported.
  EXPECT_FALSE(mgr.deleteComponent("Probe0"));
  err.restore();
  EXPECT_EQ(err.lines(), std::vector<std::string>{
                             "Manager: cannot delete Probe0: no component instance of that name"});
}

// With two active components, shutdown has to work in phases over all of them and not end one
// component after the other.
TEST_F(ManagerTest, ShutdownDeactivatesEveryoneThenFinalizesDestroysAndUnloads) {
  ASSERT_TRUE(mgr.load("TestProbe.so"));
  ASSERT_NE(mgr.createComponent("Probe"), nullptr);
  ASSERT_NE(mgr.createComponent("Probe"), nullptr);
  ASSERT_EQ(mgr.activateComponent("Probe0"), RTC::RTC_OK);
  ASSERT_EQ(mgr.activateComponent("Probe1"), RTC::RTC_OK);
  mgr.shutdown();
  const auto l = log();
  // endOrder() finds the positions of the phases in the log. The ones used below mean something
  // only if it found no fault, hence the assertion.
  const kurvana::test::EndOrder end = kurvana::test::endOrder(l, {"Probe0", "Probe1"});
  ASSERT_EQ(end.fault, "");
  // nobody is finalized while another is active
  EXPECT_LT(end.lastDeactivation, end.firstFinalize);
  const int unload = indexOf(l, "unload TestProbe");
  ASSERT_GE(unload, 0);
  // The code of a component, its destructor included, lives in the module's library, so the
  // library may be unloaded only after the last component is destroyed.
  EXPECT_GT(unload, end.lastDestroy);
  EXPECT_TRUE(mgr.getComponents().empty());
  EXPECT_TRUE(mgr.getLoadedModules().empty());
  mgr.shutdown();  // idempotent
  kurvana::test::StderrCapture err;
  // After shutdown the manager refuses to create components; it neither loads the module again nor
  // crashes. One line is required, its wording is left open.
  EXPECT_EQ(mgr.createComponent("Probe"), nullptr);
  err.restore();
  EXPECT_EQ(err.lines().size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Command line and configured start-up

TEST_F(ManagerTest, CommandLine) {
  // The key a.b is given both here and on the command line, c.d only here. That shows that -o
  // replaces single keys and leaves the rest of the file in force.
  kurvana::test::writeFile(dir.file("rtc.conf"), "a.b: fromfile\nc.d: keep\n");
  const std::string conf = dir.file("rtc.conf");
  {
    RTC::Manager m;
    // The key ends at the first colon, so a.b gets the value over:ride. The second -o has its
    // argument attached, uses '=' and has blanks around it, which are trimmed: key e.f, value g.
    // The first -o stands before -f and still wins, so the order on the command line does not
    // decide.
    const char* argv[] = {"rtcd", "-o", "a.b:over:ride", "-f", conf.c_str(), "-oe.f = g"};
    ASSERT_TRUE(m.configure(6, const_cast<char**>(argv)));
    EXPECT_EQ(m.getConfig().getProperty("a.b"), "over:ride");  // -o wins over the file
    EXPECT_EQ(m.getConfig().getProperty("c.d"), "keep");
    EXPECT_EQ(m.getConfig().getProperty("e.f"), "g");
  }
  struct Case {
    std::vector<const char*> args;
    const char* mustContain;
  } cases[] = {
      {{"rtcd", "-f"}, "-f needs an argument"},
      {{"rtcd", "-o", "novalue"}, "'novalue' is not of the form key:value"},
      {{"rtcd", "-x"}, "unknown command-line argument '-x'"},
      {{"rtcd", "stray"}, "unknown command-line argument 'stray'"},
      {{"rtcd", "-f", "/nonexistent/rtc.conf"}, "/nonexistent/rtc.conf"},
  };
  for (const Case& c : cases) {
    // A new manager for each case, so that no case starts from what an earlier configure() left
    // behind.
    RTC::Manager m;
    kurvana::test::StderrCapture err;
    // The count comes from the vector, and no null pointer follows the last argument: configure()
    // has to go by argc. In the cases ending in -f this is what tells it that an argument is
    // lacking.
    EXPECT_FALSE(m.configure(static_cast<int>(c.args.size()), const_cast<char**>(c.args.data())));
    err.restore();
    ASSERT_EQ(err.lines().size(), 1u) << err.text();
    EXPECT_NE(err.lines()[0].find(c.mustContain), std::string::npos) << err.lines()[0];
  }
}

// A key that nothing reads but is a typo away from one that something does gets a line; keys of
// other programs, far from all of them, pass in silence.
TEST_F(ManagerTest, AnAlmostKnownKeyGetsADidYouMeanLine) {
  RTC::Properties& cfg = mgr.getConfig();
  cfg.setProperty("manager.modules.preload", "TestProbe.so");
  cfg.setProperty("manager.components.precreat", "Probe");
  cfg.setProperty("test.Probe.config_flie", "probe.conf");
  cfg.setProperty("tset.Probe1.config_file", "probe.conf");  // the instance name is kept
  cfg.setProperty("exec_cx.periodic.rat", "20");
  cfg.setProperty("test.Probe0.config_file", dir.file("none.conf"));  // right, if unused
  cfg.setProperty("corba.endpoint", "127.0.0.1");                     // the bridge's old spelling
  cfg.setProperty("logger.log_level", "DEBUG");                       // another program's
  cfg.setProperty("an.unknown.key", "is ignored");
  kurvana::test::StderrCapture err;
  // Misspelt keys are reported when the manager starts, but they are no failure: the call still
  // returns true.
  EXPECT_TRUE(mgr.activateManager());
  err.restore();
  const auto meant = [](const std::string& key, const std::string& known) {
    return "Manager: unknown configuration key '" + key + "' (ignored); did you mean '" + known +
           "'?";
  };
  // The lines come in the order in which the keys were set. The last three keys set above and the
  // two correct ones are absent from the list.
  EXPECT_EQ(err.lines(), (std::vector<std::string>{
                             meant("manager.components.precreat", "manager.components.precreate"),
                             meant("test.Probe.config_flie", "test.Probe.config_file"),
                             meant("tset.Probe1.config_file", "test.Probe1.config_file"),
                             meant("exec_cx.periodic.rat", "exec_cx.periodic.rate")}));
  // The suggestion is only printed. The manager does not act on the key it believes was meant.
  EXPECT_TRUE(mgr.getComponents().empty()) << "the misspelt precreate created nothing";
}

// The sink registers its in port only at activation and removes it at deactivation.
// The start-up lists of a manager's configuration: modules to preload, and components to
// create, connect and activate when the manager starts.
void startUp(RTC::Properties& cfg, const char* preload, const char* precreate,
             const char* preconnect, const char* preactivation) {
  // The values are comma-separated lists that activateManager() works through. The callers below
  // write them with and without a blank after the comma.
  cfg.setProperty("manager.modules.preload", preload);
  cfg.setProperty("manager.components.precreate", precreate);
  cfg.setProperty("manager.components.preconnect", preconnect);
  cfg.setProperty("manager.components.preactivation", preactivation);
}

// The parameter is the text of the preconnect entry, so that the same test runs for each way of
// writing it.
class PreconnectTest : public ManagerTest, public ::testing::WithParamInterface<const char*> {};

// FlowSink0.in does not exist when the components are created, so the connection cannot be made
// then. The manager has to keep the entry as a standing rule and apply it whenever both ports are
// there, which the second half checks with a deactivation and a new activation.
TEST_P(PreconnectTest, ConnectsPortsWhenTheyAppearAndAgainAfterReactivation) {
  RTC::Properties& cfg = mgr.getConfig();
  startUp(cfg, "TestFlow.so", "FlowSource, FlowSink", GetParam(), "FlowSink0,FlowSource0");
  cfg.setProperty("exec_cx.periodic.rate", "200");
  // This key is too far from the known ones to draw a suggestion, so the capture must stay empty
  // in spite of it.
  cfg.setProperty("an.unknown.key", "is ignored");
  kurvana::test::StderrCapture err;
  ASSERT_TRUE(mgr.activateManager());
  err.restore();
  EXPECT_EQ(err.text(), "");
  RTC::PortBase* in = mgr.findPort("FlowSink0.in");
  ASSERT_NE(in, nullptr);
  // The connection exists as soon as activateManager() returns; only the arrival of data has to be
  // waited for.
  EXPECT_EQ(in->connectionCount(), 1u);
  ASSERT_TRUE(kurvana::test::waitUntil([&] { return countPrefix("FlowSink0 got ") >= 1; }));

  ASSERT_EQ(mgr.deactivateComponent("FlowSink0"), RTC::RTC_OK);
  // The port went away with the deactivation, so the pointer in must not be used from here on. The
  // port is looked up again by name after the reactivation.
  EXPECT_EQ(mgr.findPort("FlowSink0.in"), nullptr);
  EXPECT_EQ(mgr.findPort("FlowSource0.out")->connectionCount(), 0u);
  // The count is taken while the sink is inactive. More entries than this can then only come
  // through the new connection.
  const int before = countPrefix("FlowSink0 got ");
  ASSERT_EQ(mgr.activateComponent("FlowSink0"), RTC::RTC_OK);
  ASSERT_NE(mgr.findPort("FlowSink0.in"), nullptr);
  // Exactly one: the rule is applied again, without adding a second connection to the one that was
  // dropped.
  EXPECT_EQ(mgr.findPort("FlowSink0.in")->connectionCount(), 1u);
  EXPECT_TRUE(kurvana::test::waitUntil([&] { return countPrefix("FlowSink0 got ") > before; }));
}

// The long form can carry further properties of the connection after the port, here the dataflow
// type. Both forms must behave alike.
INSTANTIATE_TEST_SUITE_P(BothSpellings, PreconnectTest,
                         ::testing::Values("FlowSource0.out:FlowSink0.in",
                                           "FlowSource0.out?port=FlowSink0.in&dataflow_type=push"));

// A connection that names a port by an alias of its component follows the alias: the sink's
// port has another name at every activation (in0, in1), its alias long[0] stays.
TEST_F(ManagerTest, PreconnectByAnAliasFollowsItAcrossReactivations) {
  RTC::Properties& cfg = mgr.getConfig();
  startUp(cfg, "TestFlow.so", "FlowSource, FlowNumberedSink",
          "FlowSource0.out:FlowNumberedSink0.long[0]", "FlowNumberedSink0, FlowSource0");
  cfg.setProperty("exec_cx.periodic.rate", "200");
  kurvana::test::StderrCapture err;
  ASSERT_TRUE(mgr.activateManager());
  err.restore();
  EXPECT_EQ(err.text(), "");
  // The first pass looks at the state that activateManager() left, with port in0. The next two
  // first deactivate and activate the sink, which gives in1 and then in2. The rule names none of
  // these, just the alias.
  for (const char* port : {"in0", "in1", "in2"}) {
    SCOPED_TRACE(port);
    if (std::string(port) != "in0") {
      ASSERT_EQ(mgr.deactivateComponent("FlowNumberedSink0"), RTC::RTC_OK);
      EXPECT_EQ(mgr.findPort("FlowNumberedSink0.long[0]"), nullptr) << "gone with its port";
      ASSERT_EQ(mgr.activateComponent("FlowNumberedSink0"), RTC::RTC_OK);
    }
    ASSERT_TRUE(logHas(std::string("FlowNumberedSink0 onActivated ") + port));
    RTC::PortBase* in = mgr.findPort(std::string("FlowNumberedSink0.") + port);
    ASSERT_NE(in, nullptr);
    // The alias and the current name must lead to the same port object; the connection is then
    // counted on it.
    EXPECT_EQ(mgr.findPort("FlowNumberedSink0.long[0]"), in);
    EXPECT_EQ(in->connectionCount(), 1u);
  }
  EXPECT_TRUE(kurvana::test::waitUntil([&] { return countPrefix("FlowNumberedSink0 got ") >= 1; }));
}

// A bad entry in one of the lists does not stop the others. Each costs a line and makes
// activateManager() return false, but the remaining modules, components and connections are still
// dealt with.
TEST_F(ManagerTest, PreconnectProblemsAreReported) {
  // The lists mix good and bad entries: a missing module, an unknown type, an unknown instance, an
  // unreadable text and a port that does not exist. Only FlowSource0.out:FlowSink0.in can ever be
  // connected, and not yet, because FlowSink0 is not among the components to activate.
  startUp(mgr.getConfig(), "TestFlow.so, NoSuchModule.so", "FlowSource,FlowSink,NoSuchType",
          "FlowSource0.out:Ghost0.in, garbage, FlowSource0.out:FlowSink0.in,"
          "FlowSource0.missing:FlowSink0.in",
          "Ghost1, FlowSource0");
  kurvana::test::StderrCapture err;
  EXPECT_FALSE(mgr.activateManager());
  err.restore();
  const auto lines = err.lines();
  // The order of the lines shows the order of the work: modules, components, reading of the
  // connection entries, activation, and only then the connections that could not be made. Ports
  // may appear during activation, so missing ones cannot be judged earlier.
  ASSERT_EQ(lines.size(), 6u) << err.text();
  EXPECT_NE(lines[0].find("NoSuchModule.so"), std::string::npos);
  EXPECT_NE(lines[1].find("NoSuchType"), std::string::npos);
  EXPECT_EQ(lines[2],
            "Manager: manager.components.preconnect: cannot read 'garbage' "
            "(expected Inst.port:Inst.port or Inst.port?port=Inst.port)");
  EXPECT_EQ(lines[3], "Manager: cannot activate Ghost1: no component instance of that name");
  EXPECT_EQ(lines[4],
            "Manager: manager.components.preconnect 'FlowSource0.out:Ghost0.in': "
            "no component instance named Ghost0");
  // The inactive sink's port may still come, and goes unmentioned; the active source
  // should have its port by now.
  EXPECT_EQ(lines[5],
            "Manager: manager.components.preconnect 'FlowSource0.missing:FlowSink0.in': "
            "no port FlowSource0.missing although FlowSource0 is active; it is "
            "connected if that port is registered");
  // What could be done was done, and the rule still stands.
  ASSERT_EQ(mgr.activateComponent("FlowSink0"), RTC::RTC_OK);
  // The activation brings the missing port, and the rule kept since the start connects it. The
  // count stays at 1 because the other entry for this port still lacks its source port.
  EXPECT_EQ(mgr.findPort("FlowSink0.in")->connectionCount(), 1u);
}

// The second source serves to try a connection between two out ports. The sink has to be active
// before connect() is called, since its port does not exist until then.
TEST_F(ManagerTest, ConnectByName) {
  ASSERT_TRUE(mgr.load("TestFlow.so"));
  ASSERT_NE(mgr.createComponent("FlowSource"), nullptr);
  ASSERT_NE(mgr.createComponent("FlowSource"), nullptr);
  ASSERT_NE(mgr.createComponent("FlowSink"), nullptr);
  ASSERT_EQ(mgr.activateComponent("FlowSink0"), RTC::RTC_OK);
  kurvana::test::StderrCapture err;
  EXPECT_EQ(mgr.connect("FlowSource0.out", "FlowSink0.nope"), RTC::BAD_PARAMETER);
  // Both ports exist here, but two out ports cannot be joined. The caller gets the same code as
  // for an unknown port, and the line on stderr names the pair.
  EXPECT_EQ(mgr.connect("FlowSource0.out", "FlowSource1.out"), RTC::BAD_PARAMETER);
  err.restore();
  const auto lines = err.lines();
  ASSERT_EQ(lines.size(), 2u) << err.text();
  EXPECT_EQ(lines[0],
            "Manager: cannot connect FlowSource0.out and FlowSink0.nope: no port FlowSink0.nope");
  EXPECT_NE(lines[1].find("FlowSource0.out and FlowSource1.out"), std::string::npos);
  // Either order; the in port may come first.
  EXPECT_EQ(mgr.connect("FlowSink0.in", "FlowSource0.out", "mine"), RTC::RTC_OK);
  // The third argument of connect() is the connection's name, which the port gives back in its
  // connector profile. The single profile also shows that the two refused attempts left nothing
  // behind.
  const auto profiles = mgr.findPort("FlowSink0.in")->getConnectorProfiles();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].name, "mine");
}

// runManager() blocks the thread that calls it, so it runs in a second thread while this one ends
// it.
TEST_F(ManagerTest, RunManagerReturnsOnTerminate) {
  std::thread t([&] { mgr.runManager(); });
  // The pause gives the thread time to be waiting inside runManager(), so that terminate() has to
  // wake it. The result does not depend on it: if the thread came later, runManager() would return
  // at once, as the second call below shows.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mgr.terminate();
  t.join();          // hangs (and the test times out) if terminate() does not wake it
  mgr.runManager();  // returns at once once terminated
  SUCCEED();
}

}  // namespace
