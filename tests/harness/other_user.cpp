// Other local users: links they made, and a process of theirs that swaps names in their directory.
#include "tests/harness/other_user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The user id goes last, because giving up root also gives up the right to change groups. Real,
// effective and saved ids are all set, so the process cannot switch back.
bool BecomeUser(uid_t user) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0;
}

// Milliseconds on a clock that setting the system time does not move; 2 s and 345678901 ns give
// 2345.
std::int64_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// The change of user happens in a child, so the caller keeps its own ids. Only the exit status
// comes back: what `step` changes in memory is lost, and a child killed by a signal counts as
// false. _exit keeps the child from flushing stdio buffers copied from the parent.
bool AsUser(uid_t user, const std::function<bool()>& step) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) ::_exit(BecomeUser(user) && step() ? 0 : 1);
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PlantLinkAs(uid_t user, const std::string& target, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // The slash stays with the parent, so "/link" gives "/" and "link"; a bare "link" gives "." and
  // "link".
  const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // Opened before the change of user, so the child needs no access to the directories above this
  // one.
  const int dir = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (dir < 0 || ::fstat(dir, &st) != 0) {
    ADD_FAILURE() << "cannot open " << parent;
    if (dir >= 0) ::close(dir);
    return false;
  }
  // The user makes it himself, in a directory that lets him for that moment.
  ::chmod(parent.c_str(), 0777);
  const bool made = AsUser(user, [&] { return ::symlinkat(target.c_str(), dir, name.c_str()) == 0; });
  ::chmod(parent.c_str(), st.st_mode & 07777);
  ::close(dir);
  // lstat looks at the link itself, where stat would report its target's type and owner.
  struct stat link {};
  if (!made || ::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid != user) {
    ADD_FAILURE() << "cannot make " << path << " as user " << user;
    return false;
  }
  return true;
}

// Parent and child share only `state_`: the child writes the swap count and the error, the parent
// sets `stop`. The constructor returns once a first swap is seen, an error is stored or ten
// seconds have passed.
NameSwapper::NameSwapper(uid_t user, const std::string& dir, const std::string& a, const std::string& b, int limitMs,
                         Missing missing) {
  if (state_.Get() == nullptr) {
    ADD_FAILURE() << "no shared memory";
    return;
  }
  const int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    ADD_FAILURE() << "cannot open " << dir;
    return;
  }
  State* state = state_.Get();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Ends with the test, whatever happens to it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!BecomeUser(user)) ::_exit(2);
    std::int64_t deadline = MonotonicMs() + limitMs;
    bool stopping = false;
    std::uint64_t swaps = 0;
    for (std::uint64_t tries = 1;; ++tries) {
      if (!stopping && state->stop.load()) {
        stopping = true;
        // A name that stays missing keeps the swaps odd: a second, then it ends as it is.
        deadline = std::min(deadline, MonotonicMs() + 1000);
      }
      // Stops only after an even number of swaps: the names are back where they were.
      if (swaps % 2 == 0 && (stopping || ((tries & 1023) == 0 && MonotonicMs() > deadline))) break;
      if ((stopping || (tries & 1023) == 0) && MonotonicMs() > deadline) break;
      // The exchange is a single atomic step, so the swap itself never leaves either name missing.
      if (::renameat2(dirFd, a.c_str(), dirFd, b.c_str(), RENAME_EXCHANGE) == 0) {
        state->swaps.store(++swaps);
      } else if (errno != ENOENT || missing == Missing::kFails) {
        state->error.store(errno);
        ::_exit(1);
      }
    }
    ::_exit(0);
  }
  ::close(dirFd);
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    return;
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Swaps() == 0 && state->error.load() == 0 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  started_ = Swaps() > 0;
}

// Waiting for the child before reading `error` makes the value final. Clearing `pid_` lets the
// destructor call this again without waiting on a process already reaped.
int NameSwapper::Stop() {
  if (pid_ > 0) {
    state_->stop.store(true);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  return state_.Get() == nullptr ? 0 : state_->error.load();
}

// Each line must end in a line feed, so text cut off in its last line gives false, as does empty
// text.
bool OnlyForeignLinkCauses(const std::string& err) {
  if (err.empty()) return false;
  for (std::size_t start = 0, end; start < err.size(); start = end + 1) {
    end = err.find('\n', start);
    if (end == std::string::npos) return false;
    const std::string line = err.substr(start, end - start);
    if (!line.starts_with("install: ") || !line.ends_with(kForeignLink)) return false;
  }
  return true;
}
