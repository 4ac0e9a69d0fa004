// Running the program with the fault shim preloaded (fault_shim.c): the file system refuses or
// changes what the test chooses, and the program's fallbacks run for real.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

// The environment entries (for RunOptions::env) that preload the shim with `faults` (its FAULT_SHIM
// list, may be empty), followed by `extra` entries such as FAULT_SHIM_SWAP=....
inline std::vector<std::string> FaultShimEnv(const std::string& faults, std::vector<std::string> extra = {}) {
  // A sanitized program insists on its runtime being loaded first unless told otherwise.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> env = {
      std::string("LD_PRELOAD=") + FAULT_SHIM_LIBRARY,
      "FAULT_SHIM=" + faults,
      std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
          "verify_asan_link_order=0",
  };
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}
