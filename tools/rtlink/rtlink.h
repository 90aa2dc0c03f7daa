// rtlink's shared pieces: the status every step returns, the ORB the commands use, paths in
// a naming service and what each command group offers the others.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <RTC.hh>
#include <SDOPackage.hh>

namespace rtlink {

/// What a command (or a step of one) ends with: success, an exit code of its own, or one line
/// saying what failed (exit code 1), which main prints after "rtlink COMMAND: ".
class Status {
 public:
  Status() = default;
  static Status exitCode(int code) { return Status(code, ""); }
  static Status failed(std::string what) { return Status(1, std::move(what)); }
  bool ok() const { return m_code == 0; }
  int code() const { return m_code; }
  const std::string& what() const { return m_what; }

 private:
  Status(int code, std::string what) : m_code(code), m_what(std::move(what)) {}
  int m_code = 0;
  std::string m_what;
};

/// The failure `what`, to return.
inline Status fail(std::string what) {
  return Status::failed(std::move(what));
}

/// Returns the status of `expr` from the calling function unless it is a success.
#define RTLINK_TRY(expr)                             \
  do {                                               \
    ::rtlink::Status rtlink_status_ = (expr);        \
    if (!rtlink_status_.ok()) return rtlink_status_; \
  } while (0)

/// The ORB and root POA of one run: started before the command, destroyed after it.
class Orb {
 public:
  Orb() = default;
  ~Orb();
  Orb(const Orb&) = delete;
  Orb& operator=(const Orb&) = delete;

  /// Start listening at `endpoint` (giop:tcp:HOST:PORT), with the usual time-outs.
  void start(const std::string& endpoint);
  CORBA::ORB_ptr orb() const { return m_orb.in(); }
  PortableServer::POA_ptr poa() const { return m_poa.in(); }

 private:
  CORBA::ORB_var m_orb;
  PortableServer::POA_var m_poa;
};

/// One command: its arguments after the command's name.
using Args = std::vector<std::string>;

// ---- paths and the naming service (naming.cpp) -------------------------------------------

/// /host[:port]/ctx.kind/.../Name.rtc[:port] taken apart.
struct Path {
  std::string server;  ///< host:port
  std::vector<std::string> parts;
  std::string port;  ///< after ':' in the last part, if any
};

Status parsePath(const std::string& text, bool with_port, Path& path);
Status rootContext(Orb& orb, const std::string& server, CosNaming::NamingContext_var& ctx);
Status resolveComponent(Orb& orb, const Path& path, Wire::RTC::RTObject_var& rtc);
/// The port named `port` (short or full name) of `rtc`.
Status findPort(Wire::RTC::RTObject_ptr rtc, const std::string& port,
                Wire::RTC::PortService_var& found);
/// The component at PATH:port and that port.
Status resolvePort(Orb& orb, const std::string& text, Path& path, Wire::RTC::PortService_var& port);
/// Each entry as "INDENTname: value", a line each.
void printNV(const Wire::SDOPackage::NVList& nv, const std::string& indent);

// ---- the commands ----------------------------------------------------------------------

Status cmdLs(Orb& orb, const Args& args);
Status cmdCat(Orb& orb, const Args& args);
Status cmdConnect(Orb& orb, const Args& args);
Status cmdDisconnect(Orb& orb, const Args& args);
/// True in `connected` when the connect arguments name a connector id that their first port
/// lists already.
Status alreadyConnected(Orb& orb, const Args& args, bool& connected);
Status cmdActivate(Orb& orb, const Args& args);
Status cmdDeactivate(Orb& orb, const Args& args);
Status cmdReset(Orb& orb, const Args& args);
Status cmdExit(Orb& orb, const Args& args);
Status cmdConf(Orb& orb, const Args& args);
Status cmdInject(Orb& orb, const Args& args);
Status cmdPrint(Orb& orb, const Args& args);
Status cmdMgr(Orb& orb, const Args& args);
Status cmdSave(Orb& orb, const Args& args);
Status cmdRestore(Orb& orb, const Args& args);

}  // namespace rtlink
