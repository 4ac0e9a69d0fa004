// The journal of a run, in its backup folder (ROOT/backup/RUN/journal): the directories it made,
// the files it is about to place where none stood, and the files it kept, each written before the
// change it announces takes effect. A run that ends writes its end; a journal without one belongs
// to a run that was killed (SIGKILL, a power loss), and the next run on the tree undoes it first.
//
// Lines are written without waiting for the disk: what a killed process wrote is in the journal;
// after a power loss its last lines may be missing (the header is synced, and the end).
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/directory.h"
#include "support/failure.h"
#include "support/unique_fd.h"

inline constexpr std::string_view kJournalName = "journal";

class RunJournal {
 public:
  // Creates the journal in the run's folder (0600, never over an existing one).
  [[nodiscard]] Failure Begin(const Directory& runDir);
  bool Open() const { return fd_.Valid(); }
  void Made(const std::string& dir);
  // A directory the run places files in (its hidden names are tidied when the run is undone).
  void Writes(const std::string& dir);
  void Placing(const std::string& dir, std::string_view name);
  void Kept(const std::string& dir, std::string_view name, const std::string& backupDir, mode_t mode);
  // A file now stands at `name` in `dir`, placed by the run: `st` tells which (so that a rollback
  // can tell whether it changed since).
  void Placed(const std::string& dir, std::string_view name, const struct stat& st);
  void Gone(const std::string& dir, std::string_view name);
  // The file's mode bits before the run takes its set-id bits away.
  void Mode(const std::string& dir, std::string_view name, mode_t mode);
  // The run ended: "done" or "undone". The journal is synced and closed.
  void End(std::string_view how);

 private:
  void Line(std::string line);
  UniqueFd fd_;
};

// Finds the journals below `root`'s backup/ that have no end and undoes their runs: the files they
// placed where none stood go, the files they kept come back, the directories they made go (each
// while empty). One line on standard error for each. The number undone.
int RecoverUnfinishedRuns(const std::string& root);

// How rolling back a finished run went.
enum class Rollback { kDone, kNone, kChanged };

// Rolls back the newest finished run on the tree at `root` (or the run folder named `run`): the
// files it replaced come back from its backup, the files it placed where none stood go, the
// directories it made go. A file changed since the run is not overwritten: each is named on
// standard error and nothing is changed (kChanged), unless `force`. The run's folder says it was
// rolled back; `rolled` is set to it.
Rollback RollBackFinishedRun(const std::string& root, const std::string& run, bool force, std::string& rolled);
