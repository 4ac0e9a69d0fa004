// What /proc tells of a thread or a process: whether it waits for input without a time limit, and
// how much it has read. For tests that must know a reader has used up its input before going on.
#pragma once

#include <string>
#include <sys/types.h>

enum class Waiting { Yes, No, Unknown };

// Whether the task in taskDir ("/proc/self/task/<tid>", or "/proc/<pid>" for a single-threaded
// process) sits in poll(2) or ppoll(2) with no time limit; Unknown when /proc does not say.
Waiting WaitsWithoutLimit(const std::string& taskDir);
// The bytes its read calls have returned in all (files included); -1 when /proc does not say.
long long BytesRead(const std::string& taskDir);

// Waits until single-threaded process pid sits in a wait for input without a time limit; false when
// timeoutMs passed first, or when /proc does not say (a test failure is added then).
bool WaitUntilProcessWaitsForInput(pid_t pid, int timeoutMs);
