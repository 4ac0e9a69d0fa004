// Other local users, for tests that run the program as root against what a less privileged user
// does: a link that user made, and a process of that user that keeps swapping two names in a
// directory he owns while the program runs. The tests must run as root to be that user.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

#include "tests/harness/shared_block.h"

inline constexpr uid_t kOtherUser = 65534;  // nobody: another user than root and the running one
inline constexpr uid_t kThirdUser = 65533;  // another user again, when the program runs as kOtherUser

// The end of the cause the program gives for a link another user made.
inline constexpr const char* kForeignLink = ": is a symbolic link of another user, not followed";
// Whether every line of `err` is such a cause.
bool OnlyForeignLinkCauses(const std::string& err);

// Runs `step` in a forked child as `user` (its uid and gid, no supplementary groups); true when it
// returned true. The step should make system calls only.
bool AsUser(uid_t user, const std::function<bool()>& step);

// Makes a symbolic link at `path` to `target` that belongs to `user` (as he would make it himself;
// the link's directory is opened to him for that moment). False, with a test failure, if it could
// not be made.
bool PlantLinkAs(uid_t user, const std::string& target, const std::string& path);

// A process of `user` that swaps the names `a` and `b` in `dir` (a directory the user may write)
// with renameat2(RENAME_EXCHANGE), over and over without a pause, until Stop() or `limitMs` have
// passed. A run of the program meanwhile meets one or the other at either name, at any moment.
// With Missing::kWaitedFor, a name missing for a moment (a run moved its file away) is no failure:
// it goes on trying, and once stopped it gives an even number of swaps a second at the most.
class NameSwapper {
 public:
  enum class Missing { kFails, kWaitedFor };
  NameSwapper(uid_t user, const std::string& dir, const std::string& a, const std::string& b, int limitMs,
              Missing missing = Missing::kFails);
  ~NameSwapper() { Stop(); }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

  // Whether the process runs and has swapped the names at least once (it is given a few seconds).
  bool Started() const { return started_; }
  // How many swaps it has made so far.
  std::uint64_t Swaps() const { return state_.Get() == nullptr ? 0 : state_->swaps.load(); }
  // Ends the process with the names as they were at the start (an even number of swaps). The errno
  // of a swap that failed, else 0.
  int Stop();

 private:
  struct State {
    std::atomic<std::uint64_t> swaps;
    std::atomic<bool> stop;
    std::atomic<int> error;
  };
  SharedBlock<State> state_;
  pid_t pid_ = -1;
  bool started_ = false;
};
