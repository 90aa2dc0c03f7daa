// fuzz_orb.h: the ORB that the bridge's fuzz targets need for omniORB's streams and values
// (text code sets, Any values); it serves nothing and opens no endpoint.
#pragma once

#include <omniORB4/CORBA.h>

namespace fuzz_support {

/// Initialises omniORB once; call it from LLVMFuzzerInitialize.
inline void initOrb(const char* name) {
  static CORBA::ORB_var orb = [name] {
    int argc = 1;
    char* argv[] = {const_cast<char*>(name), nullptr};
    return CORBA::ORB_init(argc, argv);
  }();
}

}  // namespace fuzz_support
