// The backup of a run: every file the run replaces is kept first, in the run's folder under the
// root, backup/<local time of the run>/ (backup/20261215-143000/), at its path below the root, so
// that nothing the operator changed is lost to an install over it or to replace; and every change
// the run makes to the files of the tree goes into the run's journal before it is made.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "install/transaction/tree_run.h"
#include "support/directory.h"
#include "support/failure.h"
#include "support/file_writes.h"

// Where the files of directory `dir` are kept in the backup of an installation at `root` (both
// paths ending in '/'): its path below the root, or for a directory elsewhere a folder of its own
// named by the option that puts it there ("data=/").
std::string BackupPlace(std::string_view root, std::string_view dir, std::string_view option);

// The run folder is private to the user running the program (0700, his own), so that nobody reads
// through it what he could not read before. A file is kept from a descriptor of it, never by its
// name again and never through a link: by a second name (a hard link of that descriptor: no copy)
// where the folder lies on its file system and the link is possible, else by a copy read from the
// descriptor, with the original's holes, owner, mode less its set-id bits, and times, on the disk
// before the original loses its name. A set-id program loses its set-id bits before it is kept by
// link. The data files are always kept by copy, so that they never have two names. Before each file
// is kept, the run folder must still be ROOT/backup/<time>/: once it was moved, nothing more is kept
// (and so nothing more replaced). A file replaced by the same content is not kept, nor one the run
// itself placed, and a file kept once in a run is not kept again.
class BackupKeeper final : public FileKeeper {
 public:
  // Keeps into the folder of `run`, which must have begun and outlive the keeper.
  explicit BackupKeeper(TreeRun& run) : run_(run) {}
  BackupKeeper(const BackupKeeper&) = delete;
  BackupKeeper& operator=(const BackupKeeper&) = delete;

  // Files replaced in `dir` are kept at `place` in the folder ("themes/default/text/", "data=/").
  // `dir` must stay open until the run ends.
  void AddPlace(const Directory& dir, std::string place);
  // The directories files are placed in, for the syncs at the run's end.
  std::vector<std::string> PlacePaths() const;
  // The run may place new files at these names of `dir`: said in the journal, on the disk, once for
  // all of them, so that each new file's own line need not wait for the disk. A failure when the
  // journal cannot tell.
  [[nodiscard]] Failure WillPlace(const Directory& dir, const std::vector<std::string>& names);

  Failure KeepBeforeReplacing(const Directory& dir, std::string_view name, const struct stat& old, KeepBy by) override;
  Failure Placing(const Directory& dir, std::string_view name, const struct stat& st, int fd) override;
  Failure WritingInPlace(const Directory& dir, std::string_view name, const struct stat& st) override;
  void WrittenInPlace(const Directory& dir, std::string_view name, int fd) override;
  void Adopted(const Directory& dir, std::string_view name) override { placed_.insert(dir.PathOf(name)); }
  void Gone(const Directory& dir, std::string_view name) override;
  Failure Disarming(const Directory& dir, std::string_view name, const struct stat& st) override;

  // After the run ended: the operator's line that says how many files its folder keeps, and where
  // ("Kept 3 replaced files in /srv/bbs/backup/20261215-143000/"); empty when it keeps none.
  std::string KeptLine() const;

 private:
  // A directory files are kept from, and where in the folder.
  struct Place {
    const Directory* dir;
    std::string place;
    bool carried;  // on another file system than the folder: a rollback would carry its files across
  };
  using Identity = std::pair<dev_t, ino_t>;

  // The place of a directory files are kept of, by its identity; nullptr for any other.
  const Place* PlaceOf(const Directory& dir) const;
  Failure StillInPlace();
  // Keeps `name` of `dir`, the file `old` describes, in `backup`; its identity as kept in `id`.
  Failure KeepFile(const Directory& dir, const std::string& name, const struct stat& old, KeepBy by,
                   const Directory& backup, FileIdentity& id);
  // The folder's directory for a place, made on its first file.
  Failure PlaceDirectory(const std::string& place, const Directory*& out);
  // Journals `entry` (synced when a later undo depends on it): a failure when the journal can no
  // longer tell, so that the change is not made.
  Failure Journal(JournalEntry entry, bool synced);

  TreeRun& run_;
  bool moved_ = false;  // backup/ or the run's folder no longer where they were
  CreatedDirs made_;
  std::map<Identity, Place> places_;                        // by the directory's identity
  mutable std::map<const Directory*, const Place*> known_;  // places found, by the handle asked with
  std::map<std::string, Directory> placeDirs_;              // by place; its nodes stay where they are
  std::set<std::string, std::less<>> placed_;               // files this run placed, by path
  std::set<std::string, std::less<>> kept_;                 // files this run kept, by path
  std::set<std::string, std::less<>> announced_;            // names announced on the disk, by path
};
