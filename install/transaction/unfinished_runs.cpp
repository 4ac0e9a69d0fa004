// The undoing of killed runs, from their journals.
#include "install/transaction/unfinished_runs.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "install/transaction/rollback_steps.h"
#include "install/transaction/run_folder.h"
#include "install/transaction/run_journal.h"
#include "support/console.h"
#include "support/directory.h"
#include "support/hidden_names.h"
#include "support/open_file_ops.h"
#include "support/unique_fd.h"

namespace {

// Undoes the files of the run a journal tells of, last change first. A name placed and then kept
// (it came to stand there meanwhile) is the kept one's.
void UndoFiles(const std::vector<std::vector<std::string>>& lines) {
  std::vector<std::string> kept;
  for (const std::vector<std::string>& f : lines) {
    if (f[0] == "kept" && f.size() == 5) kept.push_back(f[1] + '\0' + f[2]);
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::vector<std::string>& f = *line;
    Directory dir;
    if (f[0] == "placing" && f.size() == 3 && std::find(kept.begin(), kept.end(), f[1] + '\0' + f[2]) != kept.end()) {
      continue;
    }
    if (f[0] == "placing" && f.size() == 3 && !OpenNamedDir(f[1], dir)) {
      struct stat st {};
      // Only what could be the run's file: a regular file or a link, never a directory.
      if (::fstatat(dir.Fd(), f[2].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
        (void)::unlinkat(dir.Fd(), f[2].c_str(), 0);
      }
    } else if (f[0] == "mode" && f.size() == 4 && !OpenNamedDir(f[1], dir)) {
      // A set-id program the run disarmed gets its bits back, when it is still the one that lost them.
      RestoreSetIdBits(dir.Fd(), f[2], JournalMode(f[3]));
    } else if (f[0] == "kept" && f.size() == 5 && !OpenNamedDir(f[1], dir)) {
      Directory backup;
      // Killed between keeping a file by a link and replacing it, both names are the one file.
      if (!OpenNamedDir(f[3], backup)) (void)PutBack(backup, dir, f[2], JournalMode(f[4]));
    }
  }
}

// Takes away the directories the run made or was making, last first, each while empty. The empty
// folders below one go first: the run made them too (a fresh root's parents' and tree's).
void UndoDirectories(const std::vector<std::vector<std::string>>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (((*line)[0] != "made" && (*line)[0] != "making") || line->size() < 2) continue;
    Directory parent;
    std::string name;
    if (!OpenParentOf((*line)[1], parent, name)) continue;
    const UniqueFd dir(::openat(parent.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Valid()) RemoveEmptyFolders(dir.Get());
    (void)::unlinkat(parent.Fd(), name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

int RecoverUnfinishedRuns(const std::string& root) {
  Directory rootDir;
  Directory backups;
  if (OpenNamedDir(root, rootDir) || OpenBelow(rootDir, std::string(kBackupDir) + "/", backups)) return 0;
  struct stat st {};
  if (::fstat(backups.Fd(), &st) != 0 || st.st_uid != ::geteuid()) return 0;  // not this user's backup
  const std::vector<std::string> runs = RunFolders(backups);
  int undone = 0;
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    Directory runDir;
    RunRecord record;
    UniqueFd lock;
    if (OpenBelow(backups, *run + "/", runDir) || !ReadRunJournal(runDir, record, &lock) || !record.end.empty() ||
        !OfTree(record, rootDir)) {
      continue;
    }
    const std::vector<std::vector<std::string>>& lines = record.lines;
    if (!record.rollsBack.empty()) {
      // A rollback: its steps go back, and the run it was rolling back is as it was, finished.
      UndoRollbackLines(lines);
      SetRunEnd(backups, record.rollsBack, "done");
    } else {
      UndoFiles(lines);
    }
    // The killed process's hidden names beside the files it was writing go too.
    std::vector<std::string> dirs;
    for (const std::vector<std::string>& f : lines) {
      const bool names = f[0] == "placing" || f[0] == "kept" || f[0] == "writes";
      // A rollback's file carried to another file system is written under a hidden name first.
      const std::string* dir = names && f.size() >= 2 ? &f[1] : f[0] == "moved" && f.size() == 5 ? &f[3] : nullptr;
      if (dir != nullptr && std::find(dirs.begin(), dirs.end(), *dir) == dirs.end()) dirs.push_back(*dir);
    }
    for (const std::string& path : dirs) {
      Directory dir;
      if (!OpenNamedDir(path, dir)) RemoveEveryLeftover(dir);
    }
    // Nothing is kept any more: the journal and its folder go, and then what the run made (a
    // fresh install's root too).
    (void)::unlinkat(runDir.Fd(), std::string(kJournalName).c_str(), 0);
    RemoveEmptyFolders(runDir.Fd());
    (void)::unlinkat(backups.Fd(), run->c_str(), AT_REMOVEDIR);
    (void)::unlinkat(rootDir.Fd(), std::string(kBackupDir).c_str(), AT_REMOVEDIR);
    if (record.rollsBack.empty()) UndoDirectories(lines);
    // Through the console: while the full-screen installer owns the terminal it waits until then.
    ReportCause(Fail(kUnfinishedRunUndone, runDir.Path()));
    ++undone;
  }
  // A run killed between making its folder and beginning its journal left an empty folder, or one
  // with the start of a journal.
  std::size_t left = 0;
  for (const std::string& run : RunFolders(backups)) {
    struct stat journal {};
    const std::string name = run + "/" + std::string(kJournalName);
    Directory runDir;
    bool leftover = ::fstatat(backups.Fd(), name.c_str(), &journal, AT_SYMLINK_NOFOLLOW) != 0;
    if (!leftover && !OpenBelow(backups, run + "/", runDir) && UnbegunJournal(runDir)) {
      leftover = ::unlinkat(runDir.Fd(), std::string(kJournalName).c_str(), 0) == 0;
    }
    if (!leftover || ::unlinkat(backups.Fd(), run.c_str(), AT_REMOVEDIR) != 0) ++left;
  }
  if (left == 0) (void)::unlinkat(rootDir.Fd(), std::string(kBackupDir).c_str(), AT_REMOVEDIR);
  return undone;
}
