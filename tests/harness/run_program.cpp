// Runs a built program as a child process and captures what it printed.
#include "tests/harness/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/io.h"
#include "support/unique_fd.h"
#include "tests/harness/temp_dir.h"

namespace {

// The three RunProgram functions all go through Run(), which forks, prepares the child before
// execv, reads its output pipes until they close and then reaps it. Two of them pass kSameUser to
// keep the caller's identity; RunProgramAs passes a real uid and gid, and runs the copy
// ReachableCopy hands out. Those copies belong to one static object, which remembers them by
// program path and deletes them at exit. Trouble in the parent is recorded as a test failure,
// while a failed step in the child shows only as exit status 124 to 127.
constexpr unsigned kSameUser = ~0u;

ProgramResult Run(unsigned uid, unsigned gid, const std::string& program, const std::vector<std::string>& args,
                  const std::string& workdir, const RunOptions& options = {}) {
  ProgramResult result;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  // This comes before the fork so that the child inherits no reading end either; one left open
  // anywhere would let its writes succeed.
  if (options.closedStdout) {
    ::close(out[0]);  // nobody will ever read: every write to it fails (EPIPE) or raises SIGPIPE
    out[0] = -1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::setsid();  // no controlling terminal
    // The program's own handling of these signals, not what the test process happens to have set.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    // Soft and hard limit are set alike, so a program without privileges cannot raise it again.
    if (options.fileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
    }
    if (options.openFilesLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.openFilesLimit), static_cast<rlim_t>(options.openFilesLimit)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(124);
    }
    if (options.addressSpaceLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit),
                         static_cast<rlim_t>(options.addressSpaceLimit)};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(124);
    }
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Clearing the supplementary groups keeps root's group access from leaking into the
    // run.
    if (uid != kSameUser && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(125);
    // Entering the directory after the switch checks it against the new user's rights. A relative
    // program path is then looked up from here.
    if (::chdir(workdir.c_str()) != 0) ::_exit(126);
    // The first '=' splits the entry, so "A=b=c" sets A to "b=c".
    for (const std::string& entry : options.env) {
      const std::size_t equals = entry.find('=');
      if (equals == std::string::npos) ::_exit(124);
      if (::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1) != 0) ::_exit(124);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent has just closed its writing ends; had it kept them, the reads below would never see
  // the end of the output. Polling both pipes keeps the child from blocking on a full one while
  // the parent waits on the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = out[0] < 0 ? 1 : 2;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  while (open > 0) {
    int wait = -1;
    // Without a timeout, or once the child has been killed, poll waits indefinitely for output or
    // its end. Rounding up makes 0.4 ms left a wait of 1 ms instead of a busy loop of zero waits;
    // a deadline already past gives 0.
    if (options.timeoutMs > 0 && !result.timedOut) {
      const auto left = deadline - std::chrono::steady_clock::now();
      wait = static_cast<int>(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0) break;
    if (ready == 0) {
      // Its output ends with it (unless a child it started holds the pipes: then so be it).
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents; read then returns 0 and the stream is closed
      // below.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores an entry whose descriptor is negative.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed at its timeout by SIGKILL (9) thus reports 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The copies ReachableCopy made, each alone in a directory of its own so that it keeps its name (the
// program's messages may show it). They go when the process that made them ends, not when a forked
// child of it calls exit().
class ReachableCopies {
 public:
  ReachableCopies() = default;
  ReachableCopies(const ReachableCopies&) = delete;
  ReachableCopies& operator=(const ReachableCopies&) = delete;
  ~ReachableCopies() {
    if (::getpid() != maker_) return;
    for (const auto& [program, copy] : copies_) {
      ::unlink(copy.c_str());
      ::rmdir(copy.substr(0, copy.rfind('/')).c_str());
    }
  }

  // Only a finished copy is remembered, so a failed attempt is made afresh at the next call.
  std::string Of(const std::string& program) {
    if (const auto found = copies_.find(program); found != copies_.end()) return found->second;
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/installer-program-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed for a copy of " << program;
      return {};
    }
    const std::size_t slash = program.rfind('/');
    const std::string copy = dir + "/" + (slash == std::string::npos ? program : program.substr(slash + 1));
    const std::string bytes = ReadFileOrFail(program);
    // The descriptor has to be closed before anyone runs the copy: Linux refuses to execute a file
    // that is open for writing (ETXTBSY).
    UniqueFd fd(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    // The directory and the copy get their modes explicitly: mkdtemp makes 0700, and the umask applies.
    const bool made = fd.Valid() && WriteAll(fd.Get(), bytes.data(), bytes.size()) && ::fchmod(fd.Get(), 0755) == 0 &&
                      fd.Reset() && ::chmod(dir.c_str(), 0755) == 0;
    // ReadFileOrFail records its failure but still returns, so empty bytes are caught here.
    if (!made || bytes.empty()) {
      ADD_FAILURE() << "cannot copy " << program << " to " << copy;
      ::unlink(copy.c_str());
      ::rmdir(dir.c_str());
      return {};
    }
    copies_.emplace(program, copy);
    return copy;
  }

 private:
  // Taken at the first ReachableCopy call; a child forked later inherits this number, finds it
  // differs from its own and leaves the files alone.
  pid_t maker_ = ::getpid();
  std::map<std::string, std::string> copies_;
};

}  // namespace

std::string ReachableCopy(const std::string& program) {
  static ReachableCopies copies;
  return copies.Of(program);
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& workdir) {
  return Run(kSameUser, kSameUser, program, args, workdir);
}

ProgramResult RunProgramWith(const RunOptions& options, const std::string& program,
                             const std::vector<std::string>& args, const std::string& workdir) {
  return Run(kSameUser, kSameUser, program, args, workdir, options);
}

ProgramResult RunProgramAs(unsigned uid, unsigned gid, const std::string& program, const std::vector<std::string>& args,
                           const std::string& workdir) {
  const std::string reachable = ReachableCopy(program);
  if (reachable.empty()) return {};
  return Run(uid, gid, reachable, args, workdir);
}
