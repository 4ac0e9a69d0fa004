// Runs a built program as a child process and captures what it printed, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  int status = -1;        // exit status, or 128 + signal number when a signal ended it
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
  bool timedOut = false;  // killed for running past RunOptions::timeoutMs
};

// Runs `program` with `args` in `workdir` (standard input from /dev/null, no terminal) and waits for it.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& workdir);
// The same as another user (uid and gid; the process must be allowed to switch to them). The user runs
// ReachableCopy(program), since he may not be able to enter the build tree.
ProgramResult RunProgramAs(unsigned uid, unsigned gid, const std::string& program, const std::vector<std::string>& args,
                           const std::string& workdir);

// Conditions a run can be put under, as an operator's shell might set them up.
struct RunOptions {
  long long fileSizeLimit = -1;      // RLIMIT_FSIZE of the child in bytes, -1 for none
  long long addressSpaceLimit = -1;  // RLIMIT_AS of the child in bytes (ulimit -v), -1 for none
  long long openFilesLimit = -1;     // RLIMIT_NOFILE of the child (ulimit -n), -1 for the inherited one
  bool closedStdout = false;         // standard output is a pipe whose reading end is already closed
  std::vector<std::string> env{};    // "NAME=value" entries, replacing inherited ones of that name
  int timeoutMs = 0;                 // the child is killed (SIGKILL) after this long, 0 for never
};
// RunProgram under those conditions (out stays empty with a closed standard output).
ProgramResult RunProgramWith(const RunOptions& options, const std::string& program,
                             const std::vector<std::string>& args, const std::string& workdir);

// A copy of `program` that every user may run: the build tree may lie in a directory only its owner
// can enter (a home directory, a checkout in a 0700 folder), where another user cannot reach the
// program. Made once per program and process, in a fresh 0755 directory beside the tests' temporary
// directories, and removed when the process ends. Empty, with a test failure, if it cannot be made.
std::string ReachableCopy(const std::string& program);

// The install program under test.
inline std::string InstallBinary() { return INSTALL_BINARY; }
