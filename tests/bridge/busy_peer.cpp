// busy_peer: a peer that keeps calling into one component until the component goes away,
// for the tests of deletion under load. Knows only our IDL.
//
//   busy_peer IOR [SECONDS]
//
// Each round asks for the component's profile, its ports' profiles and its state, toggles
// its activation through its own execution context and reads its configuration sets.
// Prints "running" after a few rounds; when a call on the component, its context or its
// configuration fails with a system exception, prints "gone NAME after N rounds" and
// exits 0. A port that disappears between rounds (the component removes ports when it is
// deactivated) is not the end. Exits 3 when the component is still there after SECONDS
// (60), 1 on any other failure.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include <OpenRTM.hh>
#include <RTC.hh>
#include <SDOPackage.hh>

namespace W = ::Wire;

namespace {

int loop(CORBA::ORB_ptr orb, const char* ior, double seconds) {
  CORBA::Object_var obj = orb->string_to_object(ior);
  W::RTC::RTObject_var comp = W::RTC::RTObject::_unchecked_narrow(obj);
  W::RTC::ExecutionContext_var ec;
  W::SDOPackage::Configuration_var config;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned long rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    try {
      if (CORBA::is_nil(ec)) {
        W::RTC::ExecutionContextList_var contexts = comp->get_owned_contexts();
        if (contexts->length() == 0) {
          std::cerr << "busy_peer: the component has no context" << std::endl;
          return 1;
        }
        ec = W::RTC::ExecutionContext::_duplicate(contexts[0]);
        config = comp->get_configuration();
      }
      W::RTC::ComponentProfile_var profile = comp->get_component_profile();
      W::RTC::PortServiceList_var ports = comp->get_ports();
      for (CORBA::ULong i = 0; i < ports->length(); ++i) {
        try {
          W::RTC::PortProfile_var pp = ports[i]->get_port_profile();
        } catch (const CORBA::SystemException&) {
          // Removed since get_ports(): the component changes its ports as it is toggled.
        }
      }
      ec->get_component_state(comp);
      if (rounds % 2 == 0) {
        ec->activate_component(comp);
      } else {
        ec->deactivate_component(comp);
      }
      W::SDOPackage::ConfigurationSetList_var sets = config->get_configuration_sets();
    } catch (const CORBA::SystemException& e) {
      std::cout << "gone " << e._name() << " after " << rounds << " rounds" << std::endl;
      return 0;
    } catch (const CORBA::UserException&) {
      // Refused while being withdrawn: the next call tells.
    }
    if (++rounds == 10) std::cout << "running" << std::endl;
  }
  std::cout << "still there after " << rounds << " rounds" << std::endl;
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: busy_peer IOR [SECONDS]" << std::endl;
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
  int orbArgc = 7;
  char a0[] = "busy_peer", a1[] = "-ORBendPoint",
       a2[] = "giop:tcp:127.0.0.1:", a3[] = "-ORBclientCallTimeOutPeriod", a4[] = "20000",
       a5[] = "-ORBclientConnectTimeOutPeriod", a6[] = "3000";
  char* orbArgv[] = {a0, a1, a2, a3, a4, a5, a6, nullptr};
  int rc = 1;
  CORBA::ORB_var orb;
  try {
    orb = CORBA::ORB_init(orbArgc, orbArgv);
    rc = loop(orb, argv[1], seconds);
  } catch (const CORBA::Exception& e) {
    std::cerr << "busy_peer: " << e._name() << std::endl;
    rc = 1;
  }
  std::cout.flush();
  try {
    if (!CORBA::is_nil(orb)) orb->destroy();
  } catch (const CORBA::Exception&) {
  }
  return rc;
}
