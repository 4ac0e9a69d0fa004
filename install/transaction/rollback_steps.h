// The steps a rollback takes, each journaled before it is taken, so that a rollback is a run like
// any other: undone when it fails or is killed, and rolled back in its turn. Every step is undone
// by another step: a file moved is moved back, a mode changed is changed back, a directory made
// goes and one removed is made again.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "install/transaction/run_journal.h"
#include "support/failure.h"

struct RollbackStep {
  enum class Kind { kMove, kChmod, kMake, kRemove };
  Kind kind = Kind::kMove;
  std::string dir;    // where the file is, or the directory made or removed
  std::string name;   // the file
  std::string toDir;  // where a file is moved to
  mode_t from = 0;    // a chmod's mode bits before, a made directory's mode
  mode_t to = 0;      // a chmod's mode bits after
  uid_t uid = 0;      // a made directory's owner
  gid_t gid = 0;
  std::string identity;  // the moved file as a journal last told of it (either identity), if known

  static RollbackStep Move(std::string dir, std::string name, std::string toDir, std::string identity);
  static RollbackStep Chmod(std::string dir, std::string name, mode_t from, mode_t to);
  static RollbackStep Make(std::string dir, mode_t mode, uid_t uid, gid_t gid);
  static RollbackStep Remove(std::string dir);
};

// The steps that undo the rollback whose journal lines are `lines`, last step first.
std::vector<RollbackStep> InverseSteps(const std::vector<std::vector<std::string>>& lines);

// Takes `step`, journaled first. A file is never moved over another: a name already taken fails
// the step. A directory that is not empty is not removed, and that is no failure.
[[nodiscard]] Failure TakeStep(const RollbackStep& step, RunJournal& journal);

// Undoes the steps a rollback's journal tells of, last first, without a journal of its own: for a
// rollback that failed, or one that was killed.
void UndoRollbackLines(const std::vector<std::vector<std::string>>& lines);
