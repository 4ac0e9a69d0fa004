// Skips of the tests that need root's powers.
#include "tests/harness/root_only.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>
#include <unistd.h>

// Both macros return from this function only, so a caller that must stop has to return by itself.
void SkipRootOnly(const std::string& reason) {
  const char* expect = std::getenv(kExpectRootVariable);
  // Only exactly "1" turns the skip into a failure: "true" still skips. Null is tested first, as
  // string_view would read through it.
  if (expect == nullptr || std::string_view(expect) != "1") GTEST_SKIP() << reason;
  GTEST_FAIL() << "a test that needs root's powers cannot run, although " << kExpectRootVariable
               << "=1 says this run has them (effective user " << ::geteuid() << "): " << reason;
}
