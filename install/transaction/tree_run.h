// One run of the installer on one tree, and what it holds while it works there: the tree's root,
// its private backup/ and the lock in it, the run's own folder and its journal. Every mode starts
// from one (auto, the full-screen installer's install over a tree, replace, rollback), and the
// undoing of killed runs happens under its lock. It has one undo, from the journal, which names
// every step it could not take.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "install/transaction/run_journal.h"
#include "install/transaction/undo_steps.h"
#include "support/directory.h"
#include "support/failure.h"
#include "support/unique_fd.h"

// What undoing a run (or the killed runs of a tree) came to.
struct UndoReport {
  int undone = 0;                    // runs undone whole
  std::vector<std::string> changed;  // files changed since, not touched (without force)
  std::vector<Failure> stuck;        // what could not be done: the runs' journals stay
  std::vector<KeptAside> keptAside;  // with force: the changed files and where they went
  bool Changed() const { return !changed.empty(); }
  bool Stuck() const { return !stuck.empty(); }
};

class TreeRun {
 public:
  TreeRun() = default;
  TreeRun(TreeRun&&) = default;
  TreeRun& operator=(TreeRun&&) = default;
  ~TreeRun() { Release(); }

  // Takes the tree whose root is open at `root` for this run: its backup/ made (or found) private,
  // and the lock file in it (0600, this user's) held. Another run holding it: kTreeBusy. Another
  // user's backup/, or a file in the way, fails too. The failure names ROOT/backup/; nothing is
  // removed on failure, so that the run that holds the tree keeps what it made.
  [[nodiscard]] Failure Hold(const Directory& root);
  // Looks at the tree whose root is open at `root` as Hold would take it, changing nothing: the
  // failure Hold would meet (another user's backup/, a file in its way, a root this user may not
  // make it in, another run holding the tree), or none. Its backup/, when there is one, is then
  // open for PlanRecovery.
  [[nodiscard]] Failure Look(const Directory& root);
  bool Held() const { return lock_.Valid(); }

  // Undoes the runs of the tree that were killed (their journals have no end), the newest first,
  // each only as far as `scope` lets it act. A file changed since is named and nothing of that run
  // is done (UndoReport::changed), unless `force`, which keeps it aside in the killed run's folder
  // ("changed/"). A run undone whole goes with its journal and folder; one that could not be keeps
  // them. Journals the program may not act on are named on standard error and left.
  UndoReport Recover(const UndoScope& scope, bool force);
  // What Recover would do, doing nothing: for each killed run, its folder and the steps that take it
  // back, in order (`plan`); the report names what would stop it.
  struct PendingUndo {
    std::string folder;
    std::vector<UndoStep> steps;
  };
  UndoReport PlanRecovery(const UndoScope& scope, bool force, std::vector<PendingUndo>& plan);

  // Begins this run's own folder and journal, named by the local time `start`.
  [[nodiscard]] Failure Begin(time_t start);
  bool Begun() const { return journal_.Open(); }
  RunJournal& Journal() { return journal_; }
  const Directory& Root() const { return root_; }
  const Directory& Backups() const { return backups_; }
  const Directory& Folder() const { return folder_; }
  const std::string& FolderName() const { return folderName_; }
  const std::string& Id() const { return id_; }

  // Undoes this run from its own journal, as far as `scope` lets it act: what it placed goes, what
  // it kept comes back, its directories go. A file changed meanwhile is left and named. The report
  // says whether all went; when it did, the run's folder goes too.
  UndoReport Undo(const UndoScope& scope);

  // Ends this run: everything it wrote is on the disk (one syncfs per file system it wrote on),
  // then its end ("done") is. A run that changed nothing leaves no folder. 0 or the errno of a sync
  // that failed (the run is then not "done": its journal stays unended).
  // `beforeEnd`, when given, runs once all is on the disk, just before the end is written.
  [[nodiscard]] Failure Finish(const std::vector<std::string>& wroteIn, const std::function<void()>& beforeEnd = {});

  // The number of files the run kept (replaced files and what a rollback took out of the tree).
  std::size_t KeptCount() const;

  // Lets the tree go: backup/ goes when nothing but the lock is left in it.
  void Release();

 private:
  Failure TakeLock();
  // Undoes one run's entries; `folder` is its folder (for kept-aside files).
  // `written` is when the journal's last line reached the disk.
  // syncfs(2) once for each file system of the root and of `dirs` (those gone are passed over).
  [[nodiscard]] Failure SyncFileSystems(std::vector<std::string> dirs) const;
  UndoReport UndoEntries(const std::vector<JournalEntry>& entries, const UndoScope& scope, bool force,
                         const Directory& folder, bool own, const timespec& written);
  void RemoveFolder(const Directory& folder, const std::string& name);

  Directory root_;
  Directory backups_;
  UniqueFd lock_;
  std::string id_;
  Directory folder_;
  std::string folderName_;
  RunJournal journal_;
};
