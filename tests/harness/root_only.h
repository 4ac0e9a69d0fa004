// Skips of the tests that need root's powers: another user's files and processes, mounts, device nodes.
#pragma once

#include <string>

// The variable the full test run sets to 1 when it runs as root (scripts/test.sh): there a root-only
// test that cannot use root's powers points at a broken machine or harness, and fails instead of
// skipping. Set for a run that is not root, it makes every root-only test fail, saying so.
inline constexpr const char* kExpectRootVariable = "INSTALLER_EXPECT_ROOT";

// Skips the current test for `reason`, or, with INSTALLER_EXPECT_ROOT=1 in the environment, fails it
// (a fatal failure: from a fixture's SetUp the test body does not run either). The caller returns
// right after, as after GTEST_SKIP():
//   if (::geteuid() != 0) return SkipRootOnly("a link of another user needs root to make");
void SkipRootOnly(const std::string& reason);
