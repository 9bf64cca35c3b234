// Every test of this program trusts the test CA as the system's roots: the roots are
// loaded once per process, so the variables are set before the first test runs.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tazu_vorlin_http_client_testing/servers.hpp"

namespace {

class TestRoots : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("SSL_CERT_FILE", tazu_vorlin_http_client_testing::TestPki::get().ca_file.c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
  }
};

[[maybe_unused]] const auto* const kRoots = ::testing::AddGlobalTestEnvironment(new TestRoots);

}  // namespace
