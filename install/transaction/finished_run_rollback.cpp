// Rolling back a finished run, as a run of its own.
#include "install/transaction/finished_run_rollback.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "install/transaction/rollback_steps.h"
#include "install/transaction/run_folder.h"
#include "install/transaction/run_journal.h"
#include "support/interrupts.h"
#include "support/io.h"

namespace {

using Step = RollbackStep;
using Lines = std::vector<std::vector<std::string>>;

// A file of the tree as a finished run left it.
struct RunFile {
  std::string dir;
  std::string name;
  bool isNew = false;    // the run placed it where none stood
  std::string keptIn;    // the backup folder that keeps the file it replaced, if any
  mode_t keptMode = 0;   // that file's mode bits, set-id ones included
  std::string identity;  // the file the run left standing (FileIdentity), empty when it left none
};

// Where in the rollback's folder the files of `dir` are kept: the place the run's journal tells,
// else the path below the root, else the whole path below "elsewhere/".
std::string PlaceOf(const std::map<std::string, std::string>& places, const std::string& root, const std::string& dir) {
  if (const auto found = places.find(dir); found != places.end()) return found->second;
  if (dir.starts_with(root)) return dir.substr(root.size());
  return "elsewhere" + dir;
}

bool Exists(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// The steps that take back the ordinary run whose journal lines are `lines`: what stands at each of
// its files goes into `folder` (the rollback's own), what it replaced comes back, then the
// directories it made go.
std::vector<Step> StepsOfRun(const Lines& lines, const std::string& root, const std::string& folder,
                             std::map<std::string, std::string>& places) {
  std::vector<RunFile> files;
  std::vector<std::string> made;
  const auto fileAt = [&](const std::string& dir, const std::string& name) -> RunFile& {
    for (RunFile& f : files) {
      if (f.dir == dir && f.name == name) return f;
    }
    RunFile& file = files.emplace_back();
    file.dir = dir;
    file.name = name;
    return files.back();
  };
  for (const std::vector<std::string>& f : lines) {
    if (f[0] == "writes" && f.size() == 3) places[f[1]] = f[2];
    if (f[0] == "made" && f.size() >= 2) made.push_back(f[1]);
    if (f[0] == "placing" && f.size() == 3) {
      RunFile& file = fileAt(f[1], f[2]);
      if (file.keptIn.empty()) file.isNew = true;
    }
    if (f[0] == "kept" && f.size() == 5) {
      RunFile& file = fileAt(f[1], f[2]);
      file.isNew = false;
      file.keptIn = f[3];
      file.keptMode = JournalMode(f[4]);
    }
    if (f[0] == "placed" && f.size() == 4) fileAt(f[1], f[2]).identity = f[3];
    if (f[0] == "gone" && f.size() == 3) fileAt(f[1], f[2]).identity.clear();
  }
  std::vector<Step> steps;
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    struct stat st {};
    // What was kept of a file that the run left unchanged went again at its end: nothing to do.
    const bool restores = !file->keptIn.empty() && Exists(file->keptIn + file->name, st);
    if (!restores && !file->isNew) continue;
    const std::string there = file->dir + file->name;
    // Whatever stands there now goes into the rollback's folder, a set-id program disarmed first.
    if (Exists(there, st) || !file->identity.empty()) {
      if (S_ISREG(st.st_mode) && (st.st_mode & kSetIdBits) != 0) {
        steps.push_back(Step::Chmod(file->dir, file->name, st.st_mode & 07777, st.st_mode & 07777 & ~kSetIdBits));
      }
      // A file where the run left none is one the operator put there since: never the same.
      steps.push_back(Step::Move(file->dir, file->name, folder + PlaceOf(places, root, file->dir),
                                 file->identity.empty() ? "none" : file->identity));
    }
    if (!restores) continue;
    steps.push_back(Step::Move(file->keptIn, file->name, file->dir, ""));
    if ((file->keptMode & kSetIdBits) != 0) {
      steps.push_back(Step::Chmod(file->dir, file->name, file->keptMode & ~kSetIdBits, file->keptMode));
    }
  }
  for (auto dir = made.rbegin(); dir != made.rend(); ++dir) steps.push_back(Step::Remove(*dir));
  return steps;
}

void TellChanged(const std::string& path) {
  const std::string told = "install: " + path + ": changed since the run, not rolled back\n";
  (void)WriteAll(STDERR_FILENO, told.data(), told.size());
}

bool InBackup(const std::string& dir, const std::string& root) {
  return dir.starts_with(root + std::string(kBackupDir) + "/");
}

// Walks the moves in order, as they would leave the names: each file must be the one the journal
// last told of, and its new name free. A file of the tree that is not is named on standard error;
// with `force`, what stands in the way goes into the rollback's folder first, and a file that is
// gone is left out. False when a file changed and there is no force.
bool CheckMoves(std::vector<Step>& steps, bool force, const std::string& root, const std::string& folder,
                const std::map<std::string, std::string>& places) {
  std::set<std::string> vacated;
  std::set<std::string> taken;
  const auto present = [&](const std::string& path, struct stat& st) {
    return taken.count(path) != 0 || (vacated.count(path) == 0 && Exists(path, st));
  };
  bool changed = false;
  std::vector<Step> checked;
  for (Step& step : steps) {
    if (step.kind != Step::Kind::kMove) {
      checked.push_back(std::move(step));
      continue;
    }
    const std::string from = step.dir + step.name;
    const std::string to = step.toDir + step.name;
    struct stat st {};
    const bool there = present(from, st);
    const bool same = taken.count(from) != 0 || step.identity.empty() ||
                      (there && (step.identity == FileIdentity(st) || step.identity == MovedIdentity(st)));
    if (!there || !same) {
      changed = true;
      if (!InBackup(step.dir, root)) TellChanged(from);
      if (!there) continue;  // nothing to move: with force, left out
    }
    struct stat in {};
    if (present(to, in)) {
      changed = true;
      if (!InBackup(step.toDir, root)) TellChanged(to);
      if (force && !InBackup(step.toDir, root)) {
        // Kept in the rollback's folder as any file it takes out of the tree: a program disarmed.
        if (S_ISREG(in.st_mode) && (in.st_mode & kSetIdBits) != 0) {
          checked.push_back(Step::Chmod(step.toDir, step.name, in.st_mode & 07777, in.st_mode & 07777 & ~kSetIdBits));
        }
        checked.push_back(Step::Move(step.toDir, step.name, folder + PlaceOf(places, root, step.toDir), ""));
      }
    }
    vacated.insert(from);
    taken.erase(from);
    taken.insert(to);
    vacated.erase(to);
    checked.push_back(std::move(step));
  }
  steps = std::move(checked);
  return !changed || force;
}

// Takes the steps in order, each journaled first; the places in the rollback's own `folder` are made
// as files come into them. Stops at the first step that fails, or at a signal.
Failure TakeSteps(const std::vector<Step>& steps, RunJournal& journal, const Directory& folder) {
  for (const Step& step : steps) {
    if (const int signal = NotedInterrupt(); signal != 0) return InterruptFailure(signal);
    if (step.kind == Step::Kind::kMove && step.toDir.starts_with(folder.Path())) {
      // The rollback's own folder for the files of a directory, made before the first.
      CreatedDirs made;
      Directory place;
      if (Failure f = PlaceFolder(folder, step.toDir.substr(folder.Path().size()), made, place); f) return f;
    }
    if (Failure f = TakeStep(step, journal); f) return f;
  }
  return {};
}

}  // namespace

Rollback RollBackFinishedRun(const std::string& root, const std::string& run, bool force, std::string& rolled,
                             Failure& failure) {
  Directory rootDir;
  Directory backups;
  if (OpenNamedDir(root, rootDir) || OpenBelow(rootDir, std::string(kBackupDir) + "/", backups)) return Rollback::kNone;
  struct stat st {};
  if (::fstat(backups.Fd(), &st) != 0 || st.st_uid != ::geteuid()) return Rollback::kNone;
  // A run is a folder of backup/, named alone: never a path out of it.
  if (run.find('/') != std::string::npos || run == "." || run == "..") return Rollback::kNone;
  std::vector<std::string> runs = run.empty() ? RunFolders(backups) : std::vector<std::string>{run};
  std::reverse(runs.begin(), runs.end());  // the newest first
  for (const std::string& name : runs) {
    Directory runDir;
    RunRecord record;
    if (OpenBelow(backups, name + "/", runDir) || !ReadRunJournal(runDir, record) || !OfTree(record, rootDir)) continue;
    if (record.end != "done") continue;  // unfinished (undone by any run first), or rolled back already

    // The rollback's own folder and journal come first: nothing is changed before they are there.
    CreatedDirs made;
    Directory folderBackups;
    Directory folder;
    std::string folderName;
    UniqueFd lock;
    if (failure = MakeRunFolder(rootDir, ::time(nullptr), made, folderBackups, folder, folderName, lock); failure) {
      return Rollback::kFailed;
    }
    // Read again with the tree held: another rollback may have ended meanwhile.
    if (!ReadRunJournal(runDir, record) || record.end != "done") {
      made.RemoveAll();
      return Rollback::kNone;
    }
    std::map<std::string, std::string> places;
    std::vector<Step> steps =
        record.rollsBack.empty() ? StepsOfRun(record.lines, root, folder.Path(), places) : InverseSteps(record.lines);
    const auto drop = [&] {
      (void)::unlinkat(folder.Fd(), std::string(kJournalName).c_str(), 0);
      made.RemoveAll();
    };
    if (!CheckMoves(steps, force, root, folder.Path(), places)) {
      drop();
      return Rollback::kChanged;
    }
    RunJournal journal;
    if (failure = journal.Begin(folder, rootDir); failure) {
      drop();
      return Rollback::kFailed;
    }
    journal.RollsBack(name);
    failure =
        journal.Error() != 0 ? Fail(journal.Error(), folder.PathOf(kJournalName)) : TakeSteps(steps, journal, folder);
    if (failure) {
      journal.End("undone");
      RunRecord taken;
      if (ReadRunJournal(folder, taken)) UndoRollbackLines(taken.lines);
      (void)::unlinkat(folder.Fd(), std::string(kJournalName).c_str(), 0);
      RemoveEmptyFolders(folder.Fd());
      drop();
      return Rollback::kFailed;
    }
    SetRunEnd(backups, name, "rolled back");
    journal.End("done");
    rolled = runDir.Path();
    return Rollback::kDone;
  }
  return Rollback::kNone;
}
