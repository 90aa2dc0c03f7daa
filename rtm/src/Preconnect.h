// Preconnect.h: the connections named in manager.components.preconnect, kept standing (not
// installed).
#pragma once

#include <kurvana/noncopyable.h>
#include <mutex>
#include <string>
#include <vector>

#include <rtm/PortBase.h>
#include <rtm/Properties.h>
#include <rtm/RTObject.h>

namespace RTC {

class Manager;

namespace detail {

/// Keeps the connections named in manager.components.preconnect standing. A named port that
/// does not exist yet is connected as soon as it is registered, and again whenever it is
/// registered anew (components that register ports at activation). A port may be named by an
/// alias of its component ("Kurvana0.double[0]"): it is looked up anew each time ports appear,
/// so the rule follows the alias from one activation to the next.
///
/// Its lock also guards port look-ups by name: whoever holds it may use the ports it found,
/// because removing a port first notifies portRemoving(), which waits for the lock.
class Preconnector final : public PortListener, private kurvana::NonCopyable {
 public:
  explicit Preconnector(Manager& manager) : m_manager(manager) {}

  /// The lock that guards port look-ups by name.
  std::recursive_mutex& lookupMutex() { return m_mutex; }

  /// Adds the connections of one manager.components.preconnect entry: "A.out:B.in",
  /// "A.out?port=B.in[&port=C.in][&key=value...]" or a mix ("A.out:B.in?dataflow_type=push").
  /// The first port is joined to each of the others; the other keys become dataport.KEY
  /// connector properties. False, after one line, when the entry cannot be read.
  bool addEntry(const std::string& entry);

  /// Listen to `comp` and connect its ports that rules name already.
  void attach(RTObject_impl& comp);
  /// Stop listening to `comp`; when this returns nobody uses a port of it found through us.
  void detach(RTObject_impl& comp);
  /// Make every connection the rules allow now.
  void connectAll();

  /// Names, one line each, what the connections wait for in vain as far as one can tell: a
  /// missing instance, or a port missing from an active instance (ports appear by activation
  /// at the latest); a port of an inactive instance may still come. False when an instance
  /// is missing.
  bool reportUnmet() const;

  void portRegistered(RTObject_impl& owner, PortBase& port) override;
  void portRemoving(RTObject_impl& owner, PortBase& port) override;

 private:
  struct Rule {
    std::string text;  // the entry as written, also the connection's name
    std::string portA;
    std::string portB;
    Properties props;  // dataport.* keys of the entry
  };

  // The lock held.
  void connectFor(RTObject_impl& owner, PortBase& port);
  void connectRule(const Rule& rule, PortBase& a, PortBase& b);

  Manager& m_manager;
  mutable std::recursive_mutex m_mutex;
  std::vector<Rule> m_rules;
};

}  // namespace detail
}  // namespace RTC
