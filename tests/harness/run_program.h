// Runs a built program as a child process and captures what it printed, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  int status = -1;     // exit status, or 128 + signal number when a signal ended it
  std::string out;     // everything written to standard output
  std::string err;     // everything written to standard error
  bool timedOut = false;  // killed for running past RunOptions::timeoutMs
};

// What a run may add: environment entries ("NAME=value", replacing an inherited entry of that name),
// and a time limit after which the program is killed with SIGKILL (0: none).
struct RunOptions {
  std::vector<std::string> env;
  int timeoutMs = 0;
};

// Runs `program` with `args` in `workdir` (standard input from /dev/null, no terminal) and waits for it.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workdir);
// The same with environment entries added and a time limit.
ProgramResult RunProgramWith(const std::string& program, const std::vector<std::string>& args,
                             const std::string& workdir, const RunOptions& options);
// The same as another user (uid and gid; the process must be allowed to switch to them).
ProgramResult RunProgramAs(unsigned uid, unsigned gid, const std::string& program,
                           const std::vector<std::string>& args, const std::string& workdir);

// The install program under test.
inline std::string InstallBinary() { return INSTALL_BINARY; }
