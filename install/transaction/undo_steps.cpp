// Taking a run back from its journal: the steps, looked at before they are taken, and taken.
#include "install/transaction/undo_steps.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "install/transaction/run_folder.h"
#include "support/directory.h"
#include "support/open_file_ops.h"
#include "support/unique_fd.h"

namespace {

using Kind = UndoStep::Kind;

bool Below(const std::string& path, const std::string& dir) { return !dir.empty() && path.starts_with(dir); }

// ---- Making the steps ----------------------------------------------------------------------

// One file of the run, from all the entries about its name.
struct History {
  std::string dir;
  std::string name;
  std::size_t last = 0;  // its newest entry
  bool stood = false;    // a file stood at the name before the run
  bool kept = false;
  std::string keptIn;
  mode_t keptMode = 0;  // the kept file's mode bits before the run, set-id bits included
  FileIdentity keptId;
  enum class Now { kNothing, kFile, kInPlace } now = Now::kNothing;
  FileIdentity nowId;  // what the run left at the name
  bool disarmed = false;
  mode_t disarmedMode = 0;
  FileIdentity disarmedId;
  bool announced = false;  // announced before it was placed
  bool touched = false;    // an entry tells what the run did at the name
};

// Where in a folder the files of `dir` go.
std::string PlaceIn(const std::map<std::string, std::string>& places, const std::string& root, const std::string& dir) {
  if (const auto found = places.find(dir); found != places.end()) return found->second;
  if (Below(dir, root)) return dir.substr(root.size());
  return "elsewhere" + dir;
}

UndoStep Step(Kind kind, std::string dir, std::string name) {
  UndoStep step;
  step.kind = kind;
  step.dir = std::move(dir);
  step.name = std::move(name);
  return step;
}

UndoStep Expecting(UndoStep step, const FileIdentity& id) {
  step.expect = id;
  step.expectKnown = true;
  return step;
}

// The steps that take back one file of the run.
std::vector<UndoStep> StepsOfFile(const History& h, const UndoTarget& target,
                                  const std::map<std::string, std::string>& places, const timespec& since) {
  std::vector<UndoStep> steps;
  if (h.kept) {
    // What stands at the name now decides: the run's file, the kept one itself, nothing, or another.
    UndoStep restore = Expecting(Step(Kind::kRestore, h.dir, h.name), h.nowId);
    restore.to = h.keptIn;
    restore.kept = h.keptId;
    restore.inPlace = h.now == History::Now::kInPlace;
    restore.modeTo = h.keptMode;
    if (!target.into.empty()) restore.into = target.into + PlaceIn(places, target.root, h.dir);
    if (h.now == History::Now::kNothing) restore.expectKnown = false;  // moved on by the run: none left
    steps.push_back(std::move(restore));
    return steps;
  }
  if (h.announced && !h.touched) {
    // Announced, and nothing more known: the run may have placed it in its last moments before a
    // power loss took the line that would tell.
    UndoStep maybe = Step(Kind::kDelete, h.dir, h.name);
    maybe.announced = true;
    maybe.expect.seconds = since.tv_sec;
    maybe.expect.nanoseconds = since.tv_nsec;
    steps.push_back(std::move(maybe));
    return steps;
  }
  if (h.now == History::Now::kFile && !h.stood) {
    // A new file of the run's: it goes.
    UndoStep out = Expecting(Step(target.into.empty() ? Kind::kDelete : Kind::kMove, h.dir, h.name), h.nowId);
    if (!target.into.empty()) out.to = target.into + PlaceIn(places, target.root, h.dir);
    steps.push_back(std::move(out));
  }
  if (h.disarmed) {
    // Killed between taking its rights and keeping it: the very file gets them back.
    UndoStep rearm = Expecting(Step(Kind::kChmod, h.dir, h.name), h.disarmedId);
    rearm.from = h.disarmedMode & ~kSetIdBits;
    rearm.modeTo = h.disarmedMode;
    steps.push_back(std::move(rearm));
  }
  return steps;
}

}  // namespace

StepDirs::StepDirs(const Directory& folder) : folderPath_(JournalPath(folder.Path())), folder_(&folder) {}

Failure StepDirs::Open(const std::string& path, Directory& out) const {
  if (const auto known = opened_.find(path); known != opened_.end()) {
    out = known->second.Duplicate();
    if (out.Valid()) return {};
  }
  if (Failure f = OpenAfresh(path, out); f) return f;
  opened_[path] = out.Duplicate();
  return {};
}

void StepDirs::Forget(const std::string& path) const {
  for (auto it = opened_.lower_bound(path); it != opened_.end() && it->first.starts_with(path);) it = opened_.erase(it);
}

Failure StepDirs::OpenAfresh(const std::string& path, Directory& out) const {
  if (folder_ == nullptr || !path.starts_with(folderPath_)) return OpenNamedDir(path, out);
  if (path.size() == folderPath_.size()) {
    out = folder_->Duplicate();
    return out.Valid() ? Failure{} : Fail(errno, path);
  }
  return OpenBelow(*folder_, path.substr(folderPath_.size()), out);
}

Failure StepDirs::Reach(const std::string& path, Directory& out) const {
  if (!Open(path, out)) return {};
  // A place below a run's folder is made as files come into it, private as the folder.
  const std::size_t at = path.find("/backup/");
  if (at == std::string::npos) return Fail(ENOENT, path);
  const std::size_t runEnd = path.find('/', at + 8);
  if (runEnd == std::string::npos) return Fail(ENOENT, path);
  Directory run;
  if (Failure f = Open(path.substr(0, runEnd + 1), run); f) return f;
  CreatedDirs made;
  return PlaceFolder(run, path.substr(runEnd + 1), made, out);
}

UndoScope UndoScope::WithPlanOf(const std::vector<JournalEntry>& entries) const {
  UndoScope scope = *this;
  for (const JournalEntry& e : entries) {
    if (e.kind == JournalKind::kWrites && !Below(e.dir, root_)) scope.outside_.push_back(e.dir);
  }
  return scope;
}

bool UndoScope::AllowsFiles(const std::string& dir) const {
  if (Below(dir, root_)) return true;
  return std::any_of(outside_.begin(), outside_.end(), [&](const std::string& o) { return Below(dir, o); });
}

bool UndoScope::AllowsMadeDir(const std::string& dir) const {
  if (AllowsFiles(dir) || Below(root_, dir)) return true;
  return std::any_of(outside_.begin(), outside_.end(), [&](const std::string& o) { return Below(o, dir); });
}

namespace {

// Reads a journal's entries in order: each file's history by its name, and a group of steps for
// every entry that is taken back by itself.
class UndoGatherer {
 public:
  void Take(const JournalEntry& e, std::size_t at) {
    switch (e.kind) {
      case JournalKind::kTree:
      case JournalKind::kRollsBack:
      case JournalKind::kFrom:
      case JournalKind::kEnd:
        break;
      case JournalKind::kBoot:
        since_ = {static_cast<time_t>(e.sinceSeconds), static_cast<long>(e.sinceNanoseconds)};
        break;
      case JournalKind::kWillPlace:
        Of(e, at).announced = true;
        break;
      case JournalKind::kWrites:
        places_[e.dir] = e.text;
        break;
      case JournalKind::kMaking:
      case JournalKind::kMade:
        groups_.push_back({at, {Step(Kind::kRemoveDir, e.dir, "")}});
        break;
      case JournalKind::kPlacing:
      case JournalKind::kPlaced:
        Left(Of(e, at), History::Now::kFile, e.id);
        break;
      case JournalKind::kWriting: {
        History& h = Of(e, at);
        if (h.now == History::Now::kNothing) h.stood = true;
        Left(h, History::Now::kInPlace, e.id);
        break;
      }
      case JournalKind::kKept:
        Kept(Of(e, at), e);
        break;
      case JournalKind::kMode:
        Disarmed(Of(e, at), e);
        break;
      case JournalKind::kGone:
        Of(e, at).now = History::Now::kNothing;
        break;
      case JournalKind::kMoved:
      case JournalKind::kChmod:
      case JournalKind::kRemoved:
        groups_.push_back({at, {InverseOf(e)}});
        break;
    }
  }

  // The steps of the groups, the newest first.
  std::vector<UndoStep> Steps(const UndoTarget& target) {
    for (const History& h : files_) groups_.push_back({h.last, StepsOfFile(h, target, places_, since_)});
    std::stable_sort(groups_.begin(), groups_.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<UndoStep> steps;
    for (auto& [at, group] : groups_) {
      for (UndoStep& step : group) steps.push_back(std::move(step));
    }
    return steps;
  }

 private:
  History& Of(const JournalEntry& e, std::size_t at) {
    const auto [it, fresh] = byName_.try_emplace({e.dir, e.name}, files_.size());
    if (fresh) {
      History& h = files_.emplace_back();
      h.dir = e.dir;
      h.name = e.name;
    }
    History& h = files_[it->second];
    h.last = at;
    h.touched = h.touched || e.kind != JournalKind::kWillPlace;
    return h;
  }

  static void Left(History& h, History::Now now, const FileIdentity& id) {
    h.now = now;
    h.nowId = id;
  }

  static void Kept(History& h, const JournalEntry& e) {
    if (h.kept) return;  // kept once: the first one is what stood before the run
    if (h.now == History::Now::kNothing) h.stood = true;
    if (!h.stood) return;  // the run's own file, replaced again: nothing of the operator's
    h.kept = true;
    h.keptIn = e.other;
    h.keptMode = e.mode;
    h.keptId = e.id;
    Left(h, History::Now::kFile, e.id);
  }

  static void Disarmed(History& h, const JournalEntry& e) {
    if (h.now == History::Now::kNothing) {
      h.stood = true;
      Left(h, History::Now::kFile, e.id);
    }
    if (h.kept || h.disarmed) return;
    h.disarmed = true;
    h.disarmedMode = e.mode;
    h.disarmedId = e.id;
  }

  // The step that takes back one of a rollback's own steps.
  static UndoStep InverseOf(const JournalEntry& e) {
    if (e.kind == JournalKind::kMoved) {
      UndoStep back = Expecting(Step(Kind::kMove, e.other, e.name), e.id);
      back.to = e.dir;
      back.mayStandBack = true;
      return back;
    }
    if (e.kind == JournalKind::kChmod) {
      UndoStep back = Expecting(Step(Kind::kChmod, e.dir, e.name), e.id);
      back.from = e.modeTo;
      back.modeTo = e.mode;
      return back;
    }
    UndoStep make = Step(Kind::kMakeDir, e.dir, "");
    make.from = e.mode;
    make.uid = e.uid;
    make.gid = e.gid;
    return make;
  }

  std::map<std::string, std::string> places_;
  timespec since_{};
  std::vector<History> files_;
  std::map<std::pair<std::string, std::string>, std::size_t> byName_;
  // Each group of steps at the index of the entry it takes back (a file's: its newest entry).
  std::vector<std::pair<std::size_t, std::vector<UndoStep>>> groups_;
};

}  // namespace

std::vector<UndoStep> StepsToUndo(const std::vector<JournalEntry>& entries, const UndoTarget& target) {
  UndoGatherer gatherer;
  for (std::size_t at = 0; at < entries.size(); ++at) gatherer.Take(entries[at], at);
  return gatherer.Steps(target);
}

namespace {

// ---- Looking before taking -------------------------------------------------------------------

// What is known of a file now: not there, there (as `st`), or what an earlier step leaves.
struct Seen {
  bool present = false;
  bool byStep = false;  // an earlier step put it there: it is the run's to take on
  struct stat st {};
};

int OpenToLook(const Directory& dir, const std::string& name) {
  int fd = ::openat(dir.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = ::openat(dir.Fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

// Whether the file open at `fd` (described by `st`) is the one the step expects.
bool IsExpected(const UndoStep& step, const struct stat& st, int fd) {
  if (!step.expectKnown) return true;
  if (S_ISDIR(st.st_mode)) return false;
  // Written in place: the inode is the run's, whatever its time.
  if (step.inodeOnly) return st.st_ino == step.expect.inode;
  return IsRecordedFile(st, S_ISREG(st.st_mode) ? fd : -1, step.expect);
}

class Looker {
 public:
  Looker(const UndoScope& scope, const UndoTarget& target, bool force, UndoProblems& problems, const StepDirs& dirs)
      : scope_(scope), target_(target), force_(force), problems_(problems), dirs_(dirs) {}

  std::vector<UndoStep> Check(std::vector<UndoStep> steps) {
    for (UndoStep& step : steps) CheckOne(std::move(step));
    return std::move(out_);
  }

 private:
  Seen Look(const std::string& dir, const std::string& name, const UndoStep* expecting, bool& expected) {
    const std::string path = dir + name;
    expected = true;
    if (const auto known = known_.find(path); known != known_.end()) return known->second;
    Seen seen;
    Directory d;
    if (dirs_.Open(dir, d)) return seen;
    if (::fstatat(d.Fd(), name.c_str(), &seen.st, AT_SYMLINK_NOFOLLOW) != 0) return seen;
    seen.present = true;
    if (expecting != nullptr && expecting->expectKnown) {
      const UniqueFd fd(OpenToLook(d, name));
      struct stat st {};
      expected = fd.Valid() && ::fstat(fd.Get(), &st) == 0 && IsExpected(*expecting, st, fd.Get());
    }
    return seen;
  }

  void Vacate(const std::string& path) { known_[path] = Seen{}; }
  void Take(const std::string& path) {
    Seen s;
    s.present = true;
    s.byStep = true;
    known_[path] = s;
  }

  // Under force, the changed file at `dir` + `name` goes aside into the undoing run's folder.
  void Aside(const std::string& dir, const std::string& name) {
    problems_.changed.push_back(dir + name);
    if (!force_ || target_.aside.empty()) return;
    UndoStep aside = Step(Kind::kMove, dir, name);
    aside.to = target_.aside + (Below(dir, target_.root) ? dir.substr(target_.root.size()) : "elsewhere" + dir);
    aside.aside = true;
    problems_.keptAside.push_back({dir + name, aside.to + name});
    Vacate(dir + name);
    out_.push_back(std::move(aside));
  }

  bool InScope(const UndoStep& step) {
    const bool dirOk = step.kind == Kind::kRemoveDir || step.kind == Kind::kMakeDir ? scope_.AllowsMadeDir(step.dir)
                                                                                    : scope_.AllowsFiles(step.dir);
    bool toOk = step.to.empty() || scope_.AllowsFiles(step.to);
    // Set-id bits are given only in the tree, to a file that stays there.
    const bool setId = (step.modeTo & kSetIdBits) != 0;
    if (setId && step.kind == Kind::kChmod && !scope_.InTree(step.dir)) toOk = false;
    if (setId && step.kind == Kind::kRestore && !scope_.InTree(step.dir)) toOk = false;
    if (dirOk && toOk) return true;
    // The directory outside the tree the step would act on.
    const std::string outside = !dirOk || setId ? step.dir : step.to;
    problems_.refused.push_back(Fail(kOutsideTheTree, outside));
    return false;
  }

  // Whether the file at (dir, name) is `id` (by inode alone with `inodeOnly`).
  bool IsFile(const std::string& dir, const std::string& name, const FileIdentity& id, bool inodeOnly) {
    UndoStep probe = Expecting(Step(Kind::kDelete, dir, name), id);
    probe.inodeOnly = inodeOnly;
    bool expected = false;
    return Look(dir, name, &probe, expected).present && expected;
  }

  // What stood before the run comes back; the steps depend on what stands at its name now.
  void Restore(const UndoStep& r) {
    const std::string path = r.Path();
    bool ignored = true;
    const Seen seen = Look(r.dir, r.name, nullptr, ignored);
    const bool ours = seen.present && (seen.byStep || (r.expectKnown && IsFile(r.dir, r.name, r.expect, r.inPlace)));
    if (seen.present && !seen.byStep && !ours && IsFile(r.dir, r.name, r.kept, false)) {
      // Its replacement never came: the kept copy goes (an undo), the file its rights back.
      if (r.into.empty()) out_.push_back(Step(Kind::kDelete, r.to, r.name));
      if ((r.modeTo & kSetIdBits) != 0) {
        UndoStep rearm = Expecting(Step(Kind::kChmod, r.dir, r.name), r.kept);
        rearm.from = r.modeTo & ~kSetIdBits;
        rearm.modeTo = r.modeTo;
        out_.push_back(std::move(rearm));
      }
      return;
    }
    if (seen.present && !ours) {
      Aside(r.dir, r.name);
      if (!force_ || target_.aside.empty()) return;
    }
    if (!Look(r.to, r.name, nullptr, ignored).present) {
      problems_.refused.push_back(Fail(kKeptFileGone, r.to + r.name));
      return;
    }
    if (ours && r.inPlace && r.into.empty()) {
      // Written in place where its directory may refuse new files: its kept bytes go back in place.
      UndoStep back = Expecting(Step(Kind::kWriteBack, r.dir, r.name), r.expect);
      back.inodeOnly = true;
      back.to = r.to;
      back.modeTo = r.modeTo;
      Vacate(r.to + r.name);
      out_.push_back(std::move(back));
      return;
    }
    if (ours) {
      UndoStep gone = Expecting(Step(r.into.empty() ? Kind::kDelete : Kind::kMove, r.dir, r.name), r.expect);
      gone.inodeOnly = r.inPlace;
      gone.to = r.into;
      if (!r.into.empty()) Take(r.into + r.name);
      Vacate(path);
      out_.push_back(std::move(gone));
    }
    if ((r.modeTo & kSetIdBits) != 0) {
      // Its rights come back in the private folder, through a descriptor of the kept file itself.
      UndoStep rearm = Expecting(Step(Kind::kChmod, r.to, r.name), r.kept);
      rearm.from = r.modeTo & ~kSetIdBits;
      rearm.modeTo = r.modeTo;
      out_.push_back(std::move(rearm));
    }
    UndoStep back = Step(Kind::kMove, r.to, r.name);
    back.to = r.dir;
    back.required = true;
    Vacate(r.to + r.name);
    Take(path);
    out_.push_back(std::move(back));
  }

  // A name the run announced: its file, made after the run began and before this boot, goes.
  void MaybePlaced(UndoStep step) {
    if (!target_.remounted) return;  // all its lines are there: it placed nothing at the name
    bool ignored = true;
    const Seen seen = Look(step.dir, step.name, nullptr, ignored);
    if (!seen.present || seen.byStep || !S_ISREG(seen.st.st_mode)) return;
    const timespec& t = seen.st.st_mtim;
    const auto before = [](const timespec& a, std::int64_t s, std::int64_t ns) {
      return a.tv_sec < s || (a.tv_sec == s && a.tv_nsec < ns);
    };
    if (before(t, step.expect.seconds, step.expect.nanoseconds)) return;
    if (before(target_.written, t.tv_sec, t.tv_nsec)) return;
    step.expect = IdentityOf(seen.st);
    step.expectKnown = true;
    Vacate(step.Path());
    out_.push_back(std::move(step));
  }

  void CheckOne(UndoStep step) {
    if (!InScope(step)) return;
    step.leavesTree = !step.to.empty() && scope_.InTree(step.dir) && !scope_.InTree(step.to);
    if (step.kind == Kind::kRestore) {
      Restore(step);
      return;
    }
    if (step.announced) {
      MaybePlaced(std::move(step));
      return;
    }
    if (step.kind == Kind::kMove && step.mayStandBack && IsFile(step.to, step.name, step.expect, false)) {
      // The file still stands where the move took it from: the move never finished. A copy it had
      // carried across goes; anything else at the other name is not the move's.
      if (IsFile(step.dir, step.name, step.expect, false)) {
        Vacate(step.Path());
        out_.push_back(Expecting(Step(Kind::kDelete, step.dir, step.name), step.expect));
      }
      return;
    }
    const std::string from = step.Path();
    bool expected = true;
    switch (step.kind) {
      case Kind::kRemoveDir:
      case Kind::kMakeDir:
        out_.push_back(std::move(step));
        return;
      case Kind::kRestore:
      case Kind::kDelete:
      case Kind::kChmod:
      case Kind::kWriteBack:
      case Kind::kMove: {
        const Seen seen = Look(step.dir, step.name, &step, expected);
        if (!seen.present) {
          // Nothing there to take back; a kept file that must come back is lost.
          if (step.required) problems_.refused.push_back(Fail(kKeptFileGone, from));
          return;
        }
        if (!seen.byStep && !expected) {
          Aside(step.dir, step.name);
          return;
        }
        if (step.kind == Kind::kChmod && !seen.byStep && (seen.st.st_mode & 07777) != step.from) return;
        break;
      }
    }
    if (step.kind == Kind::kMove) {
      const Seen there = Look(step.to, step.name, nullptr, expected);
      if (there.present) Aside(step.to, step.name);
      if (there.present && (!force_ || target_.aside.empty())) return;
      Vacate(from);
      Take(step.to + step.name);
    }
    if (step.kind == Kind::kDelete) Vacate(from);
    out_.push_back(std::move(step));
  }

  const UndoScope& scope_;
  const UndoTarget& target_;
  bool force_;
  UndoProblems& problems_;
  const StepDirs& dirs_;
  std::map<std::string, Seen> known_;
  std::vector<UndoStep> out_;
};

// ---- Taking ---------------------------------------------------------------------------------

// Opens the file at (dir, name) and checks it is the one the step expects.
Failure OpenExpected(const UndoStep& step, const Directory& dir, UniqueFd& fd, struct stat& st) {
  fd.Reset(OpenToLook(dir, step.name));
  if (!fd.Valid()) return Fail(errno, step.Path());
  if (::fstat(fd.Get(), &st) != 0) return Fail(errno, step.Path());
  if (!IsExpected(step, st, fd.Get())) return Fail(kChangedSinceRun, step.Path());
  return {};
}

Failure TakeMove(const UndoStep& step, const StepDirs& dirs) {
  Directory from;
  Directory to;
  if (Failure f = dirs.Open(step.dir, from); f) return f;
  if (Failure f = dirs.Reach(step.to, to); f) return f;
  UniqueFd fd;
  struct stat st {};
  if (Failure f = OpenExpected(step, from, fd, st); f) return f;
  if (step.leavesTree && S_ISREG(st.st_mode) && (st.st_mode & kSetIdBits) != 0) {
    return Fail(kOutsideTheTree, to.PathOf(step.name));
  }
  if (const int error = MoveNoReplace(from, step.name, to); error != 0) return Fail(error, to.PathOf(step.name));
  return {};
}

// The line of a move: the file as it stands now, by its bytes too where it goes to another file
// system (there it becomes another inode).
bool MoveEntry(const UndoStep& step, const StepDirs& dirs, JournalEntry& entry, Failure& failure) {
  Directory from;
  if (dirs.Open(step.dir, from)) return false;
  UniqueFd fd;
  struct stat st {};
  if (OpenExpected(step, from, fd, st)) return false;
  // A directory an earlier step makes is not there yet: the file is told by its bytes too.
  Directory to;
  struct stat toSt {};
  const bool across = dirs.Reach(step.to, to) || ::fstat(to.Fd(), &toSt) != 0 || toSt.st_dev != st.st_dev;
  entry.kind = JournalKind::kMoved;
  entry.dir = from.Path();
  entry.name = step.name;
  entry.other = to.Valid() ? to.Path() : step.to;
  if (!IdentityWithHash(S_ISREG(st.st_mode) ? fd.Get() : -1, st, entry.id, across)) {
    failure = Fail(errno, step.Path());
    return false;
  }
  return true;
}

Failure TakeChmod(const UndoStep& step, const StepDirs& dirs) {
  Directory dir;
  if (Failure f = dirs.Open(step.dir, dir); f) return f;
  UniqueFd fd;
  struct stat st {};
  if (Failure f = OpenExpected(step, dir, fd, st); f) return f;
  if (!S_ISREG(st.st_mode)) return Fail(kNotRegularFile, step.Path());
  if ((st.st_mode & 07777) != step.from) return {};  // already as it should be
  if (const int error = SetModeOf(fd.Get(), step.modeTo); error != 0) return Fail(error, step.Path());
  return {};
}

bool ChmodEntry(const UndoStep& step, const StepDirs& dirs, JournalEntry& entry) {
  Directory dir;
  UniqueFd fd;
  struct stat st {};
  if (dirs.Open(step.dir, dir) || OpenExpected(step, dir, fd, st)) return false;
  if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != step.from) return false;
  entry.kind = JournalKind::kChmod;
  entry.dir = dir.Path();
  entry.name = step.name;
  entry.mode = step.from;
  entry.modeTo = step.modeTo;
  entry.id = IdentityOf(st);
  return true;
}

Failure TakeDelete(const UndoStep& step, const StepDirs& dirs) {
  Directory dir;
  if (Failure f = dirs.Open(step.dir, dir); f) return f;
  UniqueFd fd;
  struct stat st {};
  if (Failure f = OpenExpected(step, dir, fd, st); f) return f.code == ENOENT ? Failure{} : f;
  if (S_ISDIR(st.st_mode)) return Fail(EISDIR, step.Path());
  if (::unlinkat(dir.Fd(), step.name.c_str(), 0) != 0 && errno != ENOENT) return Fail(errno, step.Path());
  return {};
}

Failure TakeWriteBack(const UndoStep& step, const StepDirs& dirs) {
  Directory dir;
  Directory kept;
  if (Failure f = dirs.Open(step.dir, dir); f) return f;
  if (Failure f = dirs.Open(step.to, kept); f) return f;
  // The kept bytes go back into the very file the run wrote in place, through the descriptor it was
  // checked by: its directory may refuse a new file, and its name may stand for another by then.
  const UniqueFd out(::openat(dir.Fd(), step.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!out.Valid() || ::fstat(out.Get(), &st) != 0) return Fail(errno, step.Path());
  if (!S_ISREG(st.st_mode) || !IsExpected(step, st, out.Get())) return Fail(kChangedSinceRun, step.Path());
  const UniqueFd in(::openat(kept.Fd(), step.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.Valid()) return Fail(errno, kept.PathOf(step.name));
  if (const int error = WriteBackInPlace(in.Get(), out.Get(), step.modeTo); error != 0) return Fail(error, step.Path());
  (void)::unlinkat(kept.Fd(), step.name.c_str(), 0);
  return {};
}

Failure TakeRemoveDir(const UndoStep& step, bool journaled, const StepDirs& dirs) {
  dirs.Forget(step.dir);
  Directory parent;
  std::string name;
  if (!OpenParentOf(step.dir, parent, name)) return {};
  struct stat st {};
  if (::fstatat(parent.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return {};
  const UniqueFd dir(::openat(parent.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Empty folders the run made below it go with it (a fresh root's, a killed run's last ones); a
  // rollback takes away only what its journal tells.
  if (dir.Valid() && !journaled) RemoveEmptyFolders(dir.Get());
  // The operator's own files in it keep it.
  if (::unlinkat(parent.Fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
      errno != ENOENT) {
    return Fail(errno, step.dir);
  }
  return {};
}

bool RemoveDirEntry(const UndoStep& step, JournalEntry& entry) {
  Directory parent;
  std::string name;
  struct stat st {};
  if (!OpenParentOf(step.dir, parent, name) || ::fstatat(parent.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return false;
  }
  entry.kind = JournalKind::kRemoved;
  entry.dir = step.dir;
  entry.mode = st.st_mode & 07777;
  entry.uid = st.st_uid;
  entry.gid = st.st_gid;
  return true;
}

Failure TakeMakeDir(const UndoStep& step, const StepDirs& dirs) {
  dirs.Forget(step.dir);
  Directory parent;
  std::string name;
  if (!OpenParentOf(step.dir, parent, name)) return Fail(ENOENT, step.dir);
  if (::mkdirat(parent.Fd(), name.c_str(), 0700) != 0) return errno == EEXIST ? Failure{} : Fail(errno, step.dir);
  const UniqueFd fd(::openat(parent.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return Fail(errno, step.dir);
  (void)::fchown(fd.Get(), step.uid, step.gid);
  if (::fchmod(fd.Get(), step.from & 07777) != 0) return Fail(errno, step.dir);
  return {};
}

}  // namespace

std::vector<UndoStep> CheckSteps(std::vector<UndoStep> steps, const UndoScope& scope, const UndoTarget& target,
                                 bool force, UndoProblems& problems, const StepDirs& dirs) {
  Looker looker(scope, target, force, problems, dirs);
  return looker.Check(std::move(steps));
}

Failure TakeUndoStep(const UndoStep& step, bool journaled, const StepDirs& dirs) {
  switch (step.kind) {
    case Kind::kMove:
      return TakeMove(step, dirs);
    case Kind::kChmod:
      return TakeChmod(step, dirs);
    case Kind::kDelete:
      return TakeDelete(step, dirs);
    case Kind::kWriteBack:
      return TakeWriteBack(step, dirs);
    case Kind::kRemoveDir:
      return TakeRemoveDir(step, journaled, dirs);
    case Kind::kMakeDir:
      return TakeMakeDir(step, dirs);
    case Kind::kRestore:
      break;  // made into the steps above by CheckSteps
  }
  return {};
}

namespace {

// The line that tells `step` before it is taken; false for a step that gets none (its file not the
// one it expects, or nothing to do). `failure` for a file whose bytes could not be read.
bool StepEntry(const UndoStep& step, const StepDirs& dirs, JournalEntry& entry, Failure& failure) {
  switch (step.kind) {
    case Kind::kMove:
      return MoveEntry(step, dirs, entry, failure);
    case Kind::kChmod:
      return ChmodEntry(step, dirs, entry);
    case Kind::kRemoveDir:
      return RemoveDirEntry(step, entry);
    case Kind::kMakeDir:
      entry.kind = JournalKind::kMade;
      entry.dir = step.dir;
      return true;
    case Kind::kDelete:
    case Kind::kWriteBack:
    case Kind::kRestore:
      break;
  }
  return false;
}

// Whether a step changes nothing that a line does not tell (those that take a line).
bool TakesALine(const UndoStep& step) {
  return step.kind == Kind::kMove || step.kind == Kind::kChmod || step.kind == Kind::kRemoveDir ||
         step.kind == Kind::kMakeDir;
}

}  // namespace

Failure TakeJournaledSteps(const std::vector<UndoStep>& steps, std::vector<JournalEntry> first, RunJournal& journal,
                           const StepDirs& dirs, const std::function<Failure()>& stop,
                           std::vector<std::string>& wrote) {
  std::vector<JournalEntry> lines = std::move(first);
  std::vector<std::pair<const UndoStep*, bool>> pending;  // each step, and whether it got its line
  std::set<std::string> arriving;                         // what the pending steps make: files, directories
  const auto flush = [&]() -> Failure {
    if (!lines.empty()) {
      journal.RecordAll(std::move(lines), /*synced=*/true);
      lines.clear();
      if (journal.Error() != 0) return Fail(journal.Error(), journal.Path());
    }
    for (const auto& [step, told] : pending) {
      if (Failure f = stop(); f) return f;
      // Nothing is changed that its line does not tell: a move without one has no file to move.
      if (!told && TakesALine(*step)) {
        if (step->kind == Kind::kMove) return Fail(kChangedSinceRun, step->Path());
        continue;
      }
      wrote.push_back(step->dir);
      if (!step->to.empty()) wrote.push_back(step->to);
      if (Failure f = TakeUndoStep(*step, /*journaled=*/true, dirs); f) return f;
    }
    pending.clear();
    arriving.clear();
    return {};
  };
  for (const UndoStep& step : steps) {
    // A step on what an earlier one moves or makes is told once that one is taken: its file, or
    // its directory, is not there before.
    if (arriving.count(step.Path()) != 0 || arriving.count(step.dir) != 0 || arriving.count(step.to) != 0) {
      if (Failure f = flush(); f) return f;
    }
    JournalEntry entry;
    Failure failure;
    const bool told = StepEntry(step, dirs, entry, failure);
    if (failure) return failure;
    if (told) lines.push_back(std::move(entry));
    pending.emplace_back(&step, told);
    if (step.kind == Kind::kMove) arriving.insert(step.to + step.name);
    if (step.kind == Kind::kMakeDir) arriving.insert(step.dir);
  }
  return flush();
}

std::vector<Failure> TakeUndoSteps(const std::vector<UndoStep>& steps, const StepDirs& dirs) {
  std::vector<Failure> failures;
  for (const UndoStep& step : steps) {
    if (Failure f = TakeUndoStep(step, /*journaled=*/false, dirs); f) failures.push_back(std::move(f));
  }
  return failures;
}
