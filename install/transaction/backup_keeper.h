// The backup of a run: every file the run replaces is kept first, in one directory per run under the
// root, backup/<local time of the run>/ (backup/20261215-143000/), at its path below the root, so
// that nothing the operator changed is lost to an install over it or to replace.
#pragma once

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "install/transaction/run_journal.h"
#include "support/directory.h"
#include "support/failure.h"
#include "support/file_writes.h"

// Where the files of directory `dir` are kept in the backup of an installation at `root` (both
// paths ending in '/'): its path below the root, or for a directory elsewhere a folder of its own
// named by the option that puts it there ("data=/").
std::string BackupPlace(std::string_view root, std::string_view dir, std::string_view option);

// The backup and its run folders are private to the user running the program (0700, his own; another
// user's backup/ is refused), so that nobody reads through them what he could not read before. A
// file is kept from a descriptor of it, never by its name again and never through a link: by a
// second name (a hard link of that descriptor: no copy) where the backup lies on its file system and
// the link is possible, else by a copy read from the descriptor, with the original's holes, owner,
// mode less its set-id bits, and times. A set-id program loses its set-id bits before it is kept by
// link. The data files are always kept by copy, so that they never have two names. Before each file
// is kept, the run folder must still be ROOT/backup/<time>/: once it was moved, nothing more is kept
// (and so nothing more replaced). A file replaced by the same content is not kept, nor one the run itself placed,
// and a file kept once in a run is not kept again. Prune(), at the end of the run, takes away what was kept of
// a file that ends the run unchanged (so rerunning the same release keeps nothing), and the backup
// directories left empty.
class BackupKeeper final : public FileKeeper {
 public:
  // Keeps into `root` + backup/<time>/; the time is taken now, at the run's start.
  explicit BackupKeeper(const Directory& root);
  BackupKeeper(const BackupKeeper&) = delete;
  BackupKeeper& operator=(const BackupKeeper&) = delete;

  // Makes (or opens) backup/ and this run's folder in it now, before the run changes anything, so
  // that one that cannot be had (a file or another user's folder named backup) stops the run with
  // nothing changed. Without it, they are made when the first file is kept. An empty run folder
  // goes again with Prune().
  [[nodiscard]] Failure Prepare() { return RunDirectory(); }

  // Files replaced in `dir` are kept at `place` in the backup ("themes/default/text/", "data=/").
  // `dir` must stay until Prune(), which compares its files with what was kept.
  void AddPlace(const Directory& dir, std::string place);

  // A file that cannot be kept fails (the failure names the backup's path), so that it is not replaced.
  Failure KeepBeforeReplacing(const Directory& dir, std::string_view name, const struct stat& old, KeepBy by) override;
  void Placed(const Directory& dir, std::string_view name) override;
  void Adopted(const Directory& dir, std::string_view name) override { placed_.insert(dir.PathOf(name)); }
  void Placing(const Directory& dir, std::string_view name) override;
  void Gone(const Directory& dir, std::string_view name) override;
  void Disarming(const Directory& dir, std::string_view name, mode_t mode) override;
  // The directories the run made, for its journal (before anything is placed in them).
  void Made(const std::vector<std::string>& dirs);
  // A directory the run is about to make, for its journal (so that a kill in between leaves none).
  void Making(const std::string& dir) { journal_.Making(dir); }

  // The run failed: every file it placed where none stood goes, and every file it kept comes back
  // to its place, by rename where it can (the very inode for a file kept by a link) or by a copy
  // with its owner, mode bits (set-id ones included) and times. Then Prune() tidies the backup. A
  // file that cannot come back is named with its cause and stays kept (its run can be rolled back
  // later): the undoing is incomplete then.
  enum class UndoResult { kNothing, kUndone, kIncomplete };
  UndoResult Undo();

  // Takes away the kept files whose file ends the run with the same content (or the same link), and
  // the directories of the backup left empty.
  void Prune();
  // After Prune(): the operator's line that says how many files the backup keeps, and where
  // ("Kept 3 replaced files in /srv/bbs/backup/20261215-143000/"); empty when it keeps none.
  std::string KeptLine() const;

 private:
  // A directory files are kept from, and where in the backup.
  struct Place {
    const Directory* dir;
    std::string place;
  };
  // A file kept: no descriptor of its own, however many files a run keeps.
  struct Kept {
    const Directory* original;  // where the file is
    const Directory* backup;    // where it is kept
    std::string name;
    mode_t mode;  // its mode bits before the run, set-id bits included
  };
  using Identity = std::pair<dev_t, ino_t>;

  // Makes backup/<time>/ on the first file kept, private to this user; later, checks that it is
  // still there (StillInPlace).
  Failure RunDirectory();
  // The place of a directory files are kept of, by its identity; nullptr for any other.
  const Place* PlaceOf(const Directory& dir) const;
  Failure StillInPlace();
  // Keeps `name` of `dir`, the file `old` describes, in `backup`.
  Failure KeepFile(const Directory& dir, const std::string& name, const struct stat& old, KeepBy by,
                   const Directory& backup);
  // The backup's directory for a place, made on its first file.
  Failure PlaceDirectory(const std::string& place, const Directory*& out);

  Directory root_;
  time_t start_;
  Directory backups_;    // root/backup/
  Directory run_;        // root/backup/<time>/
  std::string runName_;  // <time>
  bool moved_ = false;   // backup/ or the run's folder no longer where they were
  CreatedDirs made_;
  std::map<Identity, Place> places_;            // by the directory's identity
  std::map<std::string, Directory> placeDirs_;  // by place; its nodes stay where they are
  std::set<std::string, std::less<>> placed_;   // files this run placed, by path
  std::vector<Kept> kept_;
  // A file the run placed where none stood, in a directory it keeps files of.
  struct Placement {
    const Directory* dir;
    std::string name;
  };
  std::vector<Placement> placedNew_;
  RunJournal journal_;
  UniqueFd lock_;  // the tree's, held from the run folder's making to the end of the run
  std::size_t keptCount_ = 0;
  std::string keptPath_;
};
