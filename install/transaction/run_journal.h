// The journal of a run, in its folder (ROOT/backup/RUN/journal): what the run is about to change and
// what it changed, entry by entry (install/transaction/journal_entry.h), each written before the
// change it announces. A run that ends writes its end; a journal without one belongs to a run that
// was killed (SIGKILL, a power loss), and the next run on the tree undoes it first.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "install/transaction/journal_entry.h"
#include "support/directory.h"
#include "support/failure.h"
#include "support/unique_fd.h"

inline constexpr std::string_view kJournalName = "journal";

class RunJournal {
 public:
  // Creates the journal in the run's folder (0600, never over an existing one) for the tree whose
  // root is `rootPath` and identity `treeId` (TreeIdentity), on the mount `mount` (MountOf), and
  // puts it on the disk.
  [[nodiscard]] Failure Begin(const Directory& runDir, const std::string& rootPath, const std::string& treeId,
                              const std::string& mount);
  bool Open() const { return fd_.Valid(); }
  // Where it is, once begun.
  const std::string& Path() const { return path_; }
  // 0, or the errno of the first entry that could not be written: the run must not go on changing
  // what its journal no longer tells.
  int Error() const { return error_; }
  // Appends the entry; with `synced`, it is on the disk before this returns (for a change that
  // makes a file lose its name).
  void Record(JournalEntry entry, bool synced = false);
  // The same for many entries at once, in one write.
  void RecordAll(std::vector<JournalEntry> entries, bool synced);
  // Every entry written so far (the tree's first).
  const std::vector<JournalEntry>& Entries() const { return entries_; }
  // Whether the entries tell of any change to the tree.
  bool ChangedTree() const;
  // Writes the end ("done", "undone") on the disk, and closes the journal; an end that could not be
  // written leaves it open (Error() tells).
  void End(std::string_view how);
  void Close() { fd_.Reset(); }

 private:
  void Write(const std::string& line, bool synced);
  UniqueFd fd_;
  std::string path_;
  int error_ = 0;
  std::vector<JournalEntry> entries_;
};

// A journal read back.
struct RunRecord {
  std::vector<JournalEntry> entries;  // after the tree's line
  std::string end;                    // the last end it was given: empty while the run has not ended
  std::string rollsBack;              // for a rollback, the run folder it rolled back
  bool cut = false;                   // a line not well formed ended it early
  bool unbegun = false;               // no whole header: a run killed while it began its journal, which changed nothing
  timespec written{};                 // the journal's modification time: when its last line that reached the disk came
};

// Reads the journal of the run folder `runDir` when the program may act on it: a regular file of
// this process's user, 0600, with no other name, of the tree `treeId` and of this release's form.
// Otherwise the failure says why (kJournalNotPrivate, kJournalOfAnotherTree, kJournalUnreadable with
// `unbegun` set for a journal cut before its first whole line, ENOENT when there is none); it names
// the journal. A journal of another tree is read all the same, for its end.
[[nodiscard]] Failure ReadRunJournal(const Directory& runDir, const std::string& treeId, RunRecord& record);

// The identity of the tree whose root is open at `root`: its file system's own identifier (which a
// renumbered disk keeps), the root's inode and its birth time, so that a copy of the tree (cp -a)
// has another one. Empty when the root cannot be asked.
std::string TreeIdentity(const Directory& root);

// Where the tree's file system stands now: the system's boot and the file system's mount
// ("<boot id>:<mount id>", "" where the system does not tell). A run's lines written without
// waiting for the disk can have been lost only when its journal names another one: the file system
// was mounted again since (after a power loss, or a restart).
std::string MountOf(const Directory& dir);

// Whether `name` is a run folder's name: 20261215-143000, or with "-02" to "-99" after it.
bool IsRunName(std::string_view name);
// The names of the run folders in `backups`, the oldest first.
std::vector<std::string> RunFolders(const Directory& backups);

// Writes the end `how` to the journal of the run `run` in `backups`. A rollback's state decides its
// run's: a rollback ended "rolled back" gives back its run's "done", one "done" makes its run "rolled
// back" again.
void SetRunEnd(const Directory& backups, const std::string& treeId, const std::string& run, std::string_view how);
