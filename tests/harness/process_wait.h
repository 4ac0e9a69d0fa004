// What /proc tells of a thread or a process: whether it waits for input without a time limit, and
// how much it has read. For tests that must know a reader has used up its input before going on.
#pragma once

#include <string>
#include <sys/types.h>

// Waits until the task in taskDir ("/proc/self/task/<tid>", or "/proc/<pid>" for a single-threaded
// process) sits in poll(2) or ppoll(2) with no time limit, having read exactly `bytes` bytes in all
// when bytes is not negative (looked at first, so that the wait seen began after the last of
// them). False when timeoutMs passed first, or when /proc does not say (a test failure is added
// then).
bool WaitUntilWaitingForInput(const std::string& taskDir, long long bytes, int timeoutMs);

// The same for a single-threaded child process, whatever it has read (files count too).
bool WaitUntilProcessWaitsForInput(pid_t pid, int timeoutMs);
