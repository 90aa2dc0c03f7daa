// rtlink: reach RT-components through a CORBA naming service, for when the usual shell
// tools are not at hand. It speaks only the wire interfaces (our IDL), so it works with
// any peer that does, and it brings its own minimal data ports for inject and print
// (data.cpp). One file per group of commands; this one holds the command table and main.
//
//   rtlink ls [-l] [/host[:port][/path]]
//   rtlink cat [-l] PATH
//   rtlink connect [-p key=value]... [-i ID] [-n NAME] PATH:port PATH:port
//   rtlink disconnect PATH:port [PATH:port | -i ID]
//   rtlink activate | deactivate | reset | exit PATH
//   rtlink conf PATH [list | set [-s SET] PARAM VALUE | act SET]
//   rtlink inject [-t TYPE] [-n COUNT] [--interval MS] [-e little|big] [--target-first]
//                 [--profile-type TYPE] [--raw HEX] [--hold] PATH:port VALUE...
//   rtlink print [-n COUNT] [--timeout S] [-e little|big] [--target-first] PATH:port
//   rtlink mgr MANAGER [list | loadable | loaded | factories | profile | conf |
//                      load FILE [INIT] | create TYPE[?options] | delete NAME | shutdown]
//   rtlink save PATH...
//   rtlink restore FILE
//
// PATH is /host[:port]/ctx.kind/.../Name.rtc (port 2809 when omitted); MANAGER is such a path
// to a NAME.mgr binding, or corbaloc::host:port/manager.
//
// A new command is a function `Status cmdNAME(Orb&, const Args&)` (declared in rtlink.h) and
// one row in kCommands below.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include <kurvana/message.h>

#include <rtm/corba/Wire.h>

#include "rtlink.h"

namespace rtlink {

Orb::~Orb() {
  try {
    if (!CORBA::is_nil(m_orb)) m_orb->destroy();
  } catch (const CORBA::Exception&) {
  }
}

void Orb::start(const std::string& endpoint) {
  std::vector<std::string> args = {"rtlink", "-ORBendPoint", endpoint};
  for (std::string& option : RTC::corba::orbTimeoutOptions()) args.push_back(std::move(option));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  m_orb = CORBA::ORB_init(argc, argv.data());
  CORBA::Object_var obj = m_orb->resolve_initial_references("RootPOA");
  m_poa = PortableServer::POA::_narrow(obj);
  PortableServer::POAManager_var pm = m_poa->the_POAManager();
  pm->activate();
}

namespace {

// The commands: what the usage shows and what runs. A command is one row here; its usage is
// the text after "rtlink " (continued lines indented as the usage prints them), or empty when
// the row before shows it.
struct Command {
  const char* name;
  const char* usage;
  Status (*run)(Orb&, const Args&);
};

const Command kCommands[] = {
    {"ls", "ls [-l] [/host[:port][/path]]", cmdLs},
    {"cat", "cat [-l] PATH", cmdCat},
    {"connect", "connect [-p key=value]... [-i ID] [-n NAME] PATH:port PATH:port", cmdConnect},
    {"disconnect", "disconnect PATH:port [PATH:port | -i ID]", cmdDisconnect},
    {"activate", "activate | deactivate | reset | exit PATH", cmdActivate},
    {"deactivate", "", cmdDeactivate},
    {"reset", "", cmdReset},
    {"exit", "", cmdExit},
    {"conf", "conf PATH [list [-a] | set [-s SET] PARAM VALUE | act SET]", cmdConf},
    {"inject",
     "inject [-t TYPE] [-n COUNT] [--interval MS] [-e little|big] [--target-first]\n"
     "                     [--profile-type TYPE] [--raw HEX] [--hold] PATH:port VALUE...",
     cmdInject},
    {"print", "print [-n COUNT] [--timeout S] [-e little|big] [--target-first] PATH:port",
     cmdPrint},
    {"mgr",
     "mgr MANAGER [list | loadable | loaded | factories | profile | conf |\n"
     "                          load FILE [INIT] | create TYPE[?options] | delete NAME |\n"
     "                          shutdown]",
     cmdMgr},
    {"save", "save PATH... > FILE    (configuration sets and connections among them)", cmdSave},
    {"restore", "restore FILE           (FILE - for the standard input)", cmdRestore},
};

void usage() {
  std::string text;
  for (const Command& c : kCommands) {
    if (*c.usage == '\0') continue;
    text += (text.empty() ? "usage: rtlink " : "\n       rtlink ") + std::string(c.usage);
  }
  text +=
      "\nPATH is /host[:port]/ctx.kind/.../Name.rtc, e.g. /localhost/myhost.host_cxt/Kurvana0.rtc";
  kurvana::writeLine(text);
}

const Command* findCommand(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Runs `command` with an ORB of its own; the exit code, after one line on what failed.
int run(const Command& command, const Args& args) {
  // Our own objects listen on loopback only, unless RTLINK_ENDPOINT says otherwise.
  const char* ep = std::getenv("RTLINK_ENDPOINT");
  const std::string endpoint = std::string("giop:tcp:") + (ep && *ep ? ep : "127.0.0.1:");
  Orb orb;
  std::string error;
  int rc = 1;
  try {
    orb.start(endpoint);
    const Status status = command.run(orb, args);
    rc = status.code();
    error = status.what();
  } catch (const CORBA::Exception& e) {
    error = e._name();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) kurvana::Line() << "rtlink " << command.name << ": " << error;
  std::cout.flush();
  return rc;
}

}  // namespace

}  // namespace rtlink

int main(int argc, char** argv) {
  const rtlink::Command* command = argc < 2 ? nullptr : rtlink::findCommand(argv[1]);
  if (command == nullptr) {
    rtlink::usage();
    return 2;
  }
  return rtlink::run(*command, rtlink::Args(argv + 2, argv + argc));
}
