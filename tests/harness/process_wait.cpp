// Reading what a thread or process is doing from /proc.
#include "tests/harness/process_wait.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

enum class Waiting { Yes, No, Unknown };

// Whether /proc shows the task in poll(2) or ppoll(2) with no time limit.
Waiting WaitsWithoutLimit(const std::string& taskDir) {
  const std::string path = taskDir + "/syscall";
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return Waiting::Unknown;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return Waiting::Unknown;
  // "running" while the thread runs; otherwise the call number and its arguments.
  if (std::strncmp(line, "running", 7) == 0) return Waiting::No;
  long number = -1;
  unsigned long args[3] = {};
  const int got = std::sscanf(line, "%ld %lx %lx %lx", &number, &args[0], &args[1], &args[2]);
  if (got < 1) return Waiting::Unknown;
#ifdef SYS_poll
  // The timeout is an int: -1 in the low 32 bits of the register.
  if (got == 4 && number == SYS_poll && (args[2] & 0xFFFFFFFFul) == 0xFFFFFFFFul) return Waiting::Yes;
#endif
  if (got == 4 && number == SYS_ppoll && args[2] == 0) return Waiting::Yes;
  return Waiting::No;
}

// The bytes its read calls have returned in all; -1 when /proc does not say.
long long BytesRead(const std::string& taskDir) {
  const std::string path = taskDir + "/io";
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return -1;
  long long count = -1;
  char line[128];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::sscanf(line, "rchar: %lld", &count) == 1) break;
  }
  std::fclose(file);
  return count;
}

}  // namespace

bool WaitUntilWaitingForInput(const std::string& taskDir, long long bytes, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Waiting waiting = Waiting::No;
    if (bytes < 0) {
      waiting = WaitsWithoutLimit(taskDir);
    } else if (const long long read = BytesRead(taskDir); read < 0) {
      waiting = Waiting::Unknown;
    } else if (read == bytes) {
      // Looked at in this order: once every byte has been read, a wait seen afterwards began after
      // the last read, not before the bytes arrived.
      waiting = WaitsWithoutLimit(taskDir);
    }
    if (waiting == Waiting::Yes) return true;
    if (waiting == Waiting::Unknown) {
      ADD_FAILURE() << "cannot see what " << taskDir << " waits in";
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool WaitUntilProcessWaitsForInput(pid_t pid, int timeoutMs) {
  return WaitUntilWaitingForInput("/proc/" + std::to_string(pid), -1, timeoutMs);
}
