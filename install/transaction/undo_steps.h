// Taking a run back from its journal's entries: the one undo of every mode. The steps are made from
// the entries (the newest change first), looked at against the tree before any is taken, and then
// taken. A step acts only on the very file the journal tells of (install/transaction/
// file_identity.h): a file changed since the run, or another file standing at its name, is never
// destroyed. It is named, and nothing is taken (kChanged); with `force` it is kept aside in the
// undoing run's folder instead. A directory is only removed while empty.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "install/transaction/journal_entry.h"
#include "install/transaction/run_journal.h"
#include "support/directory.h"
#include "support/failure.h"

// The directories a journal may act on: the root and everything below it, and the directories
// outside it that the plan of the run names (msgs=, data=, theme=, recorded or given), with what
// lies below them. A made directory may also be one above those (a fresh root's parents). Any other
// path is never acted on.
class UndoScope {
 public:
  UndoScope() = default;
  UndoScope(std::string root, std::vector<std::string> outside)
      : root_(std::move(root)), outside_(std::move(outside)) {}
  // The same with the directories a run's journal says its plan writes in (its writes entries).
  UndoScope WithPlanOf(const std::vector<JournalEntry>& entries) const;
  bool AllowsFiles(const std::string& dir) const;
  bool AllowsMadeDir(const std::string& dir) const;
  // Whether `dir` lies in the tree (the root or below it): only there does a file get set-id bits.
  bool InTree(const std::string& dir) const { return !root_.empty() && dir.starts_with(root_); }

 private:
  std::string root_;
  std::vector<std::string> outside_;
};

struct UndoStep {
  enum class Kind {
    kMove,       // the file at (dir, name) goes to the directory `to`, whose name must be free
    kDelete,     // the file at (dir, name) goes
    kChmod,      // the file at (dir, name) of mode bits `from` gets `modeTo`
    kRemoveDir,  // the directory (dir) goes, when empty
    kMakeDir,    // the directory (dir) is made again with `from`, `uid` and `gid`
    kWriteBack,  // the file at (dir, name), written in place by the run, gets back the bytes of the
                 // copy kept at (to, name): its directory may refuse new files
    kRestore,    // what stood at (dir, name) comes back from (to, name), where the run kept it, of
                 // mode bits `modeTo`: what stands there now decides the steps (CheckSteps makes them)
  };
  Kind kind = Kind::kMove;
  std::string dir;
  std::string name;
  std::string to;
  FileIdentity expect;  // the file the step is about
  bool expectKnown = false;
  bool inodeOnly = false;     // written in place by the run: its inode tells it, whatever its time
  bool required = false;      // a kept file that must be there to be put back
  bool aside = false;         // a changed file kept aside (force)
  bool mayStandBack = false;  // a move taken back: killed between carrying a file across file
                              // systems and removing the original, it stands at both names
  bool leavesTree = false;    // a move out of the tree: a set-id file is never moved so
  bool announced = false;     // kDelete of a name the run announced and may have placed a file at
                              // since `expect`'s time (its own line lost with the power)
  FileIdentity kept;          // kRestore: the file that stood before the run, as it was kept
  bool inPlace = false;       // kRestore: the run wrote the file in place (its inode stayed)
  std::string into;           // kRestore: where the run's file goes (empty: deleted)
  mode_t from = 0;
  mode_t modeTo = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string Path() const { return dir + name; }
};

// Where what a run takes out of the tree goes: deleted (the undo of a failed or killed run), or
// kept in the folder `into` (a rollback, which can itself be taken back), at `places`' place for
// each directory the journal's writes entries tell, else its path below the root, else below
// "elsewhere/".
struct UndoTarget {
  std::string into;   // empty: deleted
  std::string aside;  // where a changed file goes under force: a folder of the undoing run's
  std::string root;
  // The run's file system was mounted again since it ran (the power went, or the system was
  // restarted): a name the run announced may hold its file though the line that would tell was lost.
  // A file there made after the run began and no later than its journal's last line that reached the
  // disk (`written`) is the run's: the run wrote each line before the file it tells of took its name.
  bool remounted = false;
  timespec written{};
};

// The steps that take back the run whose entries are `entries`, the newest change first: what
// stands at each of its files goes (when it is the run's: deleted, or moved into `target.into`), what
// it kept comes back (its set-id bits given back first, in the folder), what it disarmed and left
// standing gets its bits back, what it moved goes back, the directories it made go (when empty)
// and those it removed come back. A rollback's journal is taken back the same way.
std::vector<UndoStep> StepsToUndo(const std::vector<JournalEntry>& entries, const UndoTarget& target);

// A changed file kept aside under force: where it stood, and where it is kept.
struct KeptAside {
  std::string from;
  std::string to;
};

// What looking at the tree found before anything was taken.
struct UndoProblems {
  std::vector<std::string> changed;  // files changed since the run, or other files at its names
  std::vector<Failure> refused;      // what cannot be done at all: a kept file gone, a path outside
  std::vector<KeptAside> keptAside;  // with force: the changed files and their new places
  bool Any() const { return !changed.empty() || !refused.empty(); }
};

// How the steps reach their directories: by their paths, as OpenNamedDir does, but for a run's
// folder, which is reached through its open descriptor wherever the tree's owner moved backup/ since.
class StepDirs {
 public:
  StepDirs() = default;
  explicit StepDirs(const Directory& folder);
  // Each directory is opened once (its path walked a component at a time) and then reached through
  // that handle; a directory taken away or made again is forgotten with what lies below it.
  [[nodiscard]] Failure Open(const std::string& path, Directory& out) const;
  // Opens `path`, making the private folders missing on the way below the run's folder.
  [[nodiscard]] Failure Reach(const std::string& path, Directory& out) const;
  void Forget(const std::string& path) const;

 private:
  [[nodiscard]] Failure OpenAfresh(const std::string& path, Directory& out) const;
  std::string folderPath_;
  const Directory* folder_ = nullptr;
  mutable std::map<std::string, Directory> opened_;
};

// Looks at every step against the tree as the earlier steps would leave it. A step about a file
// that is not there any more is dropped (nothing to take back). A changed file is named in
// `problems` and, with `force`, a step that keeps it aside in `target.aside` goes before it (the
// step about it is then dropped or takes the freed name).
std::vector<UndoStep> CheckSteps(std::vector<UndoStep> steps, const UndoScope& scope, const UndoTarget& target,
                                 bool force, UndoProblems& problems, const StepDirs& dirs);

// Takes a rollback's steps, each change told in `journal` before it is made (a move with the file
// as it stands then, a change of mode bits, a directory removed or made): the lines of as many
// steps as can be told beforehand (none on a file or directory that an earlier of them makes)
// reach the disk at once, after `first`, and then those steps are taken, each after `stop` said
// nothing stops it. A step without a line is not taken (a move without one fails: its file is not
// the one it expects); a line of a step never taken is no step to take back, its file still
// standing where it was. `wrote` gets the directories the steps taken acted in. The first failure
// ends it: a step's, the journal's, the stop's.
[[nodiscard]] Failure TakeJournaledSteps(const std::vector<UndoStep>& steps, std::vector<JournalEntry> first,
                                         RunJournal& journal, const StepDirs& dirs,
                                         const std::function<Failure()>& stop, std::vector<std::string>& wrote);

// Takes one step, looking again at what it acts on; `journaled` for a rollback's, whose line is
// written already (TakeJournaledSteps). A file that changed meanwhile fails it (kChangedSinceRun). The failure
// names the file.
[[nodiscard]] Failure TakeUndoStep(const UndoStep& step, bool journaled, const StepDirs& dirs);

// Takes every step without a journal, as far as each goes: the undo of a failed or killed run. The
// failures of the steps it could not take, in order; none when all went.
std::vector<Failure> TakeUndoSteps(const std::vector<UndoStep>& steps, const StepDirs& dirs);
