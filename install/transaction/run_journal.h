// The journal of a run, in its backup folder (ROOT/backup/RUN/journal): the directories it made,
// the files it is about to place where none stood, and the files it kept, each written before the
// change it announces takes effect. A run that ends writes its end; a journal without one belongs
// to a run that was killed (SIGKILL, a power loss), and the next run on the tree undoes it first.
//
// A line that announces a change which loses a file's name (a file kept before it is replaced, a
// file moved by a rollback) is on the disk before the change is made; the others are written
// without waiting for the disk, so after a power loss the files and directories a run made in its
// last moments may stay, and nothing it replaced is lost.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "support/directory.h"
#include "support/failure.h"
#include "support/unique_fd.h"

inline constexpr std::string_view kJournalName = "journal";

class RunJournal {
 public:
  // Creates the journal in the run's folder (0600, never over an existing one), for the tree at
  // `root`.
  [[nodiscard]] Failure Begin(const Directory& runDir, const Directory& root);
  bool Open() const { return fd_.Valid(); }
  // 0, or the errno of the first line that could not be written: the run must not go on changing
  // what its journal no longer tells.
  int Error() const { return error_; }

  void Made(const std::string& dir);
  // A directory about to be made: one a killed run announced goes again, if it came.
  void Making(const std::string& dir);
  // A directory the run places files in, kept at `place` in its backup (its hidden names are tidied
  // when the run is undone).
  void Writes(const std::string& dir, const std::string& place);
  void Placing(const std::string& dir, std::string_view name);
  void Kept(const std::string& dir, std::string_view name, const std::string& backupDir, mode_t mode);
  // A file now stands at `name` in `dir`, placed by the run: `st` tells which (so that a rollback
  // can tell whether it changed since).
  void Placed(const std::string& dir, std::string_view name, const struct stat& st);
  void Gone(const std::string& dir, std::string_view name);
  // The file's mode bits before the run takes its set-id bits away.
  void Mode(const std::string& dir, std::string_view name, mode_t mode);

  // A rollback's lines: the run it rolls back, and each step before it is taken.
  void RollsBack(const std::string& run);
  void Moved(const std::string& fromDir, std::string_view name, const std::string& toDir, const struct stat& st);
  void Chmod(const std::string& dir, std::string_view name, mode_t from, mode_t to);
  void Removed(const std::string& dir, const struct stat& st);

  // The run ended: "done" or "undone". The journal is synced and closed.
  void End(std::string_view how);

 private:
  void Line(std::string line, bool synced = false);
  UniqueFd fd_;
  int error_ = 0;
};

// A journal read back: its lines after the header, each split into its fields (the first names
// the line: "made", "kept", ...), and how the run ended: "done", "undone", "rolled back", or empty
// while it has no end (the run was killed). A rollback's journal names the run it rolled back.
struct RunRecord {
  std::vector<std::vector<std::string>> lines;
  std::string end;
  std::string rollsBack;
  std::string rootIdentity;  // the device and inode of the tree's root
};

// Whether the journal is one of the tree at `root`, not of another one it was copied from.
bool OfTree(const RunRecord& record, const Directory& root);

// Reads the journal of the run folder `runDir`: only a journal of this user's, whole lines of it.
// With `lock`, only a journal no living run holds, which then stays locked by `lock`.
bool ReadRunJournal(const Directory& runDir, RunRecord& record, UniqueFd* lock = nullptr);

// Whether the journal of `runDir` is one a run was killed while beginning: its header not even
// whole, and no living run holding it.
bool UnbegunJournal(const Directory& runDir);

// The names of the run folders in `backups`, the oldest first.
std::vector<std::string> RunFolders(const Directory& backups);

// A journal's field of mode bits (octal), or of an owner or group (decimal); 0 when it is none.
mode_t JournalMode(const std::string& field);
unsigned long JournalNumber(const std::string& field);

// A file's identity as a journal writes it after placing it: device, inode, size and time.
std::string FileIdentity(const struct stat& st);
// What a file moved by a rollback keeps, even across file systems: its size and time.
std::string MovedIdentity(const struct stat& st);

// Writes the end `how` to the journal of the run `run` in `backups`. A rollback's state decides its
// run's: a rollback ended "rolled back" gives back its run's "done", one "done" makes its run "rolled
// back" again.
void SetRunEnd(const Directory& backups, const std::string& run, std::string_view how);
