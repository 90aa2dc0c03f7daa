// orb_environment.h: the ORB that the bridge's unit tests need for omniORB's Any values, text
// code sets and object references; it serves nothing and opens no endpoint.
#pragma once

#include <gtest/gtest.h>

#include <omniORB4/CORBA.h>

namespace corba_test {

/// Register one per test program: AddGlobalTestEnvironment(new OrbEnvironment("name_test")).
class OrbEnvironment : public ::testing::Environment {
 public:
  explicit OrbEnvironment(const char* program) : m_program(program) {}
  void SetUp() override {
    int argc = 1;
    char* argv[] = {const_cast<char*>(m_program), nullptr};
    s_orb = CORBA::ORB_init(argc, argv);
  }
  void TearDown() override { s_orb->destroy(); }
  /// The ORB, between SetUp and TearDown.
  static CORBA::ORB_ptr orb() { return s_orb.in(); }

 private:
  const char* m_program;
  static inline CORBA::ORB_var s_orb;
};

}  // namespace corba_test
