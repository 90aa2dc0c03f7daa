// The manager object of a master host, as system tools use it (through rtlink mgr): found in
// the naming service and by its corbaloc key, listing modules and factories, loading modules,
// creating and deleting components remotely, ending the host.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <map>
#include <string>
#include <vector>

#include "bridge_fixture.h"

using namespace bridge_test;

namespace {

// One naming service and one host serve the whole suite, and the tests build on each other in the
// order they are written: the first expects only SignalSource0, the second loads LineSource, the
// third deletes all components and the last ends the host. A new test has to fit the state left by
// the one before it.
class MasterHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    names = new NameServer;
    // Chosen before the host starts, because both its command line and corbaloc() need the number.
    masterPort = freeLoopbackPort();
    // Only SignalSource is preloaded, which leaves LineSource and Kurvana for the tests to load.
    // The one precreated component becomes SignalSource0.
    host = new Child(
        {RTCD_PATH, "-o", "corba.nameservers:" + names->address(), "-o", "manager.is_master:YES",
         "-o", "corba.master_manager:127.0.0.1:" + std::to_string(masterPort), "-o",
         "manager.modules.load_path:" MODULE_DIR, "-o", "manager.modules.preload:SignalSource.so",
         "-o", "manager.components.precreate:SignalSource"});
    // Starting the process does not mean that it answers yet, so the list command is repeated
    // until it succeeds, for up to 30 seconds.
    ASSERT_TRUE(waitUntil([] { return mgr({"list"}).status == 0; }, std::chrono::seconds(30)))
        << host->err();
  }
  // The host goes before the naming service in which it is registered.
  static void TearDownTestSuite() {
    delete host;  // killed, if a test did not end it
    host = nullptr;
    delete names;
    names = nullptr;
  }

  static std::string context() { return "/" + names->address() + "/" + hostName() + ".host_cxt"; }
  static std::string corbaloc() {
    return "corbaloc::127.0.0.1:" + std::to_string(masterPort) + "/manager";
  }
  // Takes the arguments by value, since the program path is put in front of them.
  static Result rtlink(std::vector<std::string> args) {
    args.insert(args.begin(), RTLINK_PATH);
    return run(args);
  }
  // rtlink mgr on the manager's corbaloc address.
  static Result mgr(std::vector<std::string> args) {
    // Both go to the front, so they are inserted in reverse: {"list"} becomes mgr, the address,
    // list.
    args.insert(args.begin(), corbaloc());
    args.insert(args.begin(), "mgr");
    return rtlink(args);
  }

  // Static because googletest makes a new fixture object for each test, while these have to last
  // for the suite.
  static NameServer* names;
  static int masterPort;
  static Child* host;
};

NameServer* MasterHost::names = nullptr;
int MasterHost::masterPort = 0;
Child* MasterHost::host = nullptr;

TEST_F(MasterHost, ManagerIsNamedBesideItsComponentsAndAnswersByPathAndByCorbaloc) {
  Result ls = rtlink({"ls", "/" + names->address()});
  ASSERT_EQ(ls.status, 0) << ls.err;
  EXPECT_NE(ls.out.find(hostName() + ".host_cxt/manager.mgr\n"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find(hostName() + ".host_cxt/SignalSource0.rtc\n"), std::string::npos) << ls.out;
  for (const std::string& where : {context() + "/manager.mgr", corbaloc()}) {
    SCOPED_TRACE(where);
    Result list = rtlink({"mgr", where, "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "SignalSource0\n");
  }
  Result profile = mgr({"profile"});
  ASSERT_EQ(profile.status, 0) << profile.err;
  struct utsname os;
  ASSERT_EQ(uname(&os), 0);
  // Besides its configuration, what tools expect every manager to tell, with true values.
  for (const std::string& want :
       {std::string("name: manager\n"), std::string("instance_name: manager\n"),
        std::string("is_master: YES\n"), std::string("modules.load_path: " MODULE_DIR "\n"),
        "pid: " + std::to_string(host->pid()) + "\n", std::string("language: C++\n"),
        "os.name: " + std::string(os.sysname) + "\n",
        "os.release: " + std::string(os.release) + "\n",
        "os.version: " + std::string(os.version) + "\n",
        "os.arch: " + std::string(os.machine) + "\n", "os.hostname: " + hostName() + "\n",
        std::string("modules.config_path: \n"), std::string("modules.init_func_prefix: \n"),
        std::string("modules.init_func_suffix: Init\n"),
        std::string("modules.download_allowed: NO\n"),
        std::string("modules.abs_path_allowed: YES\n")}) {
    EXPECT_NE(profile.out.find(want), std::string::npos) << want << "\n" << profile.out;
  }
  Result conf = mgr({"conf"});
  EXPECT_NE(conf.out.find("corba.nameservers: " + names->address() + "\n"), std::string::npos)
      << conf.out;
  // A path that names no manager is refused in one line.
  Result component = rtlink({"mgr", context() + "/SignalSource0.rtc", "list"});
  EXPECT_EQ(component.status, 1);
  EXPECT_NE(component.err.find("rtlink mgr: not a manager"), std::string::npos) << component.err;
}

TEST_F(MasterHost, ModulesOfTheLoadPathAreListedAndLoadedOnRequest) {
  Result loadable = mgr({"loadable"});
  ASSERT_EQ(loadable.status, 0) << loadable.err;
  for (const char* module : {"Kurvana.so", "LineSource.so", "SignalSource.so"}) {
    // Searched for one by one, so other modules in the directory do no harm.
    EXPECT_NE(loadable.out.find(std::string(MODULE_DIR "/") + module + "\n"), std::string::npos)
        << module << "\n"
        << loadable.out;
  }
  EXPECT_EQ(mgr({"loaded"}).out, MODULE_DIR "/SignalSource.so\n");
  EXPECT_EQ(mgr({"factories"}).out, "SignalSource\n");

  Result load = mgr({"load", "LineSource.so"});
  ASSERT_EQ(load.status, 0) << load.err;
  // Compared exactly: modules and factories are listed in the order they were loaded.
  EXPECT_EQ(mgr({"loaded"}).out, MODULE_DIR "/SignalSource.so\n" MODULE_DIR "/LineSource.so\n");
  EXPECT_EQ(mgr({"factories"}).out, "SignalSource\nLineSource\n");
  // Loading it again changes nothing; a module that is not there fails.
  EXPECT_EQ(mgr({"load", "LineSource.so"}).status, 0);
  Result missing = mgr({"load", "NoSuchModule.so"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("load failed: RTC_ERROR"), std::string::npos) << missing.err;
  // Covers both calls above: the repeated load added no second LineSource, and the failed one left
  // nothing behind.
  EXPECT_EQ(mgr({"factories"}).out, "SignalSource\nLineSource\n");
}

// A module that needs another framework's runtime is refused before it is opened (its static
// constructors alone would run that runtime's code); the components there go on as before.
TEST_F(MasterHost, AModuleNeedingAnotherFrameworksRuntimeIsRefusedUnopened) {
  Result load = mgr({"load", FOREIGN_MODULE});
  EXPECT_EQ(load.status, 1);
  EXPECT_NE(load.err.find("load failed: RTC_ERROR"), std::string::npos) << load.err;
  EXPECT_TRUE(waitUntil([] {
    host->pump(std::chrono::milliseconds(100));
    return host->err().find("Manager: not loading module " FOREIGN_MODULE
                            ": it needs libRTC.so.2, a framework runtime") != std::string::npos;
  })) << host->err();
  EXPECT_EQ(mgr({"loaded"}).out.find("ForeignModule"), std::string::npos);
  const std::string source = context() + "/SignalSource0.rtc";
  ASSERT_EQ(rtlink({"activate", source}).status, 0);
  EXPECT_NE(rtlink({"cat", source}).out.find("context 0: Active"), std::string::npos);
  EXPECT_EQ(rtlink({"deactivate", source}).status, 0);
}

TEST_F(MasterHost, ComponentsAreCreatedNamedAndDeletedRemotely) {
  struct Create {
    const char* spec;
    const char* instance;  // "" when the creation is refused, and then why
  };
  const Create creations[] = {
      {"SignalSource", "SignalSource1"},
      {"SignalSource?instance_name=Wave", "Wave"},
      {"SignalSource?instance_name=Wave", ""},
      {"Kurvana?instance_name=Viewer", "Viewer"},  // not loaded yet: found in the load path
      {"NoSuchType", ""},
      {"?instance_name=Nameless", ""},
  };
  const std::map<std::string, std::string> why = {
      {"SignalSource?instance_name=Wave", ": an instance named Wave exists already"},
      {"NoSuchType", ": no factory of type NoSuchType (it has SignalSource, LineSource"},
      {"?instance_name=Nameless", ": no component type named"},
  };
  for (const Create& c : creations) {
    SCOPED_TRACE(c.spec);
    Result r = mgr({"create", c.spec});
    if (*c.instance == '\0') {
      EXPECT_EQ(r.status, 1);
      const std::string said =
          std::string("rtlink mgr: the manager could not create ") + c.spec + why.at(c.spec);
      EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err << host->err();
    EXPECT_EQ(r.out, std::string(c.instance) + "\n");
    // Served and named at once: its own profile and a rtc binding under the host's context.
    Result cat = rtlink({"cat", context() + "/" + c.instance + ".rtc"});
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_NE(cat.out.find(std::string(c.instance) + "\n  type_name: "), std::string::npos)
        << cat.out;
  }
  EXPECT_NE(mgr({"loaded"}).out.find(MODULE_DIR "/Kurvana.so\n"), std::string::npos);
  EXPECT_EQ(mgr({"list"}).out, "SignalSource0\nSignalSource1\nWave\nViewer\n");

  for (const char* name : {"Viewer", "Wave", "SignalSource1", "SignalSource0"}) {
    SCOPED_TRACE(name);
    Result d = mgr({"delete", name});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(rtlink({"cat", context() + "/" + name + ".rtc"}).status, 1);  // unbound
  }
  Result again = mgr({"delete", "Viewer"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("delete failed: BAD_PARAMETER"), std::string::npos) << again.err;
  // A master host stays without components, for those that peers create next.
  EXPECT_EQ(mgr({"list"}).out, "");
  Result next = mgr({"create", "SignalSource"});
  EXPECT_EQ(next.out, "SignalSource0\n") << next.err;
}

// Has to remain the last test, as nothing starts the host again.
TEST_F(MasterHost, ShutdownEndsTheHostCleanlyAndUnbindsEverything) {
  Result r = mgr({"shutdown"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(host->finish(std::chrono::seconds(60)), 0) << host->err();
  // The naming service is a separate process and still answers, so it can show whether the
  // manager's and the component's names are gone.
  Result ls = rtlink({"ls", "/" + names->address()});
  EXPECT_EQ(ls.out.find(".mgr"), std::string::npos) << ls.out;
  EXPECT_EQ(ls.out.find(".rtc"), std::string::npos) << ls.out;
  // With the host ended, nothing answers at the corbaloc address.
  EXPECT_NE(mgr({"list"}).status, 0);
}

}  // namespace
