// The install steps both install runs perform.
#include "install/run/install_steps.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>

#include "archive/install_archive.h"
#include "install/plan/install_dirs.h"
#include "install/plan/moved_dirs.h"
#include "install/transaction/earlier_placements.h"
#include "install/transaction/unfinished_runs.h"
#include "support/console.h"
#include "support/files.h"
#include "support/interrupts.h"
#include "support/replacement_file.h"
#include "support/strings.h"

namespace {

// Neither the archive being read nor a release document still to be copied may be written over by
// an entry of the same name extracted into the release directory.
void ProtectRelease(const InstallArchive& archive, FileWrites& writes) {
  writes.Protect(archive.Info(), kIsTheArchive);
  for (const std::string_view name : kReleaseDocuments) {
    UniqueFd fd;
    struct stat st {};
    if (!OpenRegularFile(name, ReadAccess::kFollowLinks, fd, &st)) writes.Protect(st, kIsReleaseDocument);
  }
}

}  // namespace

Failure InstallRun::Check(std::optional<TreeDir>* atFault) {
  if (Failure f = archive_.Open(kArchiveFile); f) return WithMessage(f, std::string(kArchiveMissing));
  if (Failure f = CheckWholeArchive(archive_, &entries_); f) return WithMessage(f, std::string(kArchiveMissing));
  ProtectRelease(archive_, writes_);
  return tree_.Check(atFault);
}

UndoScope InstallRun::Scope() const {
  std::vector<std::string> named;
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (dir.chosen != nullptr) named.push_back(plan_.Dir(dir.base).Str());
  }
  return RecoveryScope(plan_.Root(), named);
}

Failure InstallRun::BeginRun() {
  if (Failure f = treeRun_->Begin(start_); f) return WithMessage(f, "Unable to create: " + f.path);
  // What the run installs from, for a later run from the same archive to know the files it places.
  JournalEntry from;
  from.kind = JournalKind::kFrom;
  from.text = Stamp();
  treeRun_->Journal().Record(std::move(from));
  keeper_ = std::make_unique<BackupKeeper>(*treeRun_);
  return {};
}

Failure InstallRun::CreateDirectories() {
  // Over an existing root the tree is held, the runs on it that were killed are undone (the
  // full-screen installer's second F2; auto has done it already), and this run's folder and journal
  // are there before the first change: a backup/ that cannot be had stops the run with nothing
  // changed.
  if (treeRun_ == nullptr && IsDirectory(plan_.Root())) {
    auto held = std::make_unique<TreeRun>();
    const Recovery recovery = HoldAndRecover(plan_.Root(), Scope(), /*force=*/false, *held);
    if (recovery.result == Recovery::Result::kChanged || recovery.result == Recovery::Result::kStuck) {
      stopStatus_ = ReportRecovery(recovery, plan_.Root());
      return WithMessage(
          Fail(recovery.result == Recovery::Result::kChanged ? kUndoWithForce : kUndoIncomplete, plan_.Root()),
          "Unable to undo the unfinished run in " + plan_.Root());
    }
    if (recovery.result == Recovery::Result::kRefused) {
      return WithMessage(recovery.failure, "Unable to create: " + recovery.failure.path);
    }
    if (recovery.result == Recovery::Result::kReady) treeRun_ = std::move(held);
  }
  // The plan of the tree as it stands now, killed runs undone: what the run then does, and nothing
  // else. Without room for it the run does not begin.
  runPlan_ = PlanRun();
  byEntry_.assign(entries_.size(), nullptr);
  for (const PlannedFile& f : runPlan_.files) {
    if (f.entry != kNoEntry) byEntry_[f.entry] = &f;
  }
  if (!runPlan_.refusals.empty()) {
    // Each told in order, the last by the mode with the run's failure.
    for (std::size_t i = 0; i + 1 < runPlan_.refusals.size(); ++i) ReportCause(runPlan_.refusals[i]);
    stopStatus_ = kRefusedRunStatus;
    const Failure& last = runPlan_.refusals.back();
    return WithMessage(last, std::string(kMovedAwayLead) + last.path);
  }
  if (!runPlan_.stoppers.empty()) return WithMessage(runPlan_.stoppers.front(), std::string(kExtractFailure));
  // What the run makes in another user's tree becomes his.
  tree_.InheritOwners();
  writes_.InheritOwners();
  // A run that changes nothing writes nothing: no folder, no journal, nothing to sync.
  if (treeRun_ != nullptr && runPlan_.Changes()) {
    if (Failure f = BeginRun(); f) return f;
  }
  // A fresh root: held and journaled as soon as it stands, before any other directory is made, so
  // that a run killed from here on is undone by the next one (its root too).
  const auto rootMade = [&](const Directory& root) -> Failure {
    if (treeRun_ != nullptr) return {};
    treeRun_ = std::make_unique<TreeRun>();
    if (Failure f = treeRun_->Hold(root); f) return WithMessage(f, "Unable to create: " + f.path);
    if (Failure f = BeginRun(); f) return f;
    for (const std::string& made : tree_.MadePaths()) MadeDirectory(JournalKind::kMade, made);
    return {};
  };
  const std::size_t before = tree_.MadePaths().size();
  tree_.AnnounceMaking([this](const std::string& path) { MadeDirectory(JournalKind::kMaking, path); });
  const bool fresh = treeRun_ == nullptr;
  if (Failure f = tree_.Create(rootMade); f) {
    (void)Undo();
    return f;
  }
  const std::vector<std::string> made = tree_.MadePaths();
  if (!fresh) {
    for (std::size_t i = before; i < made.size(); ++i) MadeDirectory(JournalKind::kMade, made[i]);
  }
  if (keeper_ == nullptr) return {};
  tree_.KeepReplacedFiles(*keeper_);
  writes_.SetKeeper(keeper_.get());
  if (const int error = treeRun_->Journal().Error(); error != 0) {
    const Failure f = Fail(error, treeRun_->Folder().PathOf(kJournalName));
    (void)Undo();
    return WithMessage(f, "Unable to create: " + f.path);
  }
  return {};
}

void InstallRun::MadeDirectory(JournalKind kind, const std::string& path) {
  if (treeRun_ == nullptr || !treeRun_->Begun()) return;
  JournalEntry entry;
  entry.kind = kind;
  entry.dir = path;
  // Announced on the disk before it is made: a run killed in between leaves no empty directory.
  treeRun_->Journal().Record(std::move(entry), kind == JournalKind::kMaking);
}

Failure InstallRun::Announce(const Directory& dir, const std::vector<std::string>& names) {
  if (keeper_ == nullptr) return {};
  return keeper_->WillPlace(dir, names);
}

Failure InstallRun::AnnounceNew(const std::vector<const PlannedFile*>& files) {
  std::map<const Directory*, std::vector<std::string>> names;
  for (const PlannedFile* f : files) {
    if (f->action == PlannedFile::Action::kPlace) names[&tree_.Dir(f->where)].push_back(f->name);
  }
  for (const auto& [dir, list] : names) {
    if (Failure f = Announce(*dir, list); f) return f;
  }
  return {};
}

Failure InstallRun::InstallSection(const InstallStep& step) {
  // The section's files as the plan has them: the names of its new ones announced once, so that
  // each new file's own line need not wait for the disk.
  std::vector<const PlannedFile*> files;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].Section == step.Section && byEntry_[i] != nullptr) files.push_back(byEntry_[i]);
  }
  if (Failure f = AnnounceNew(files); f) return WithMessage(f, std::string(kExtractFailure));
  for (const PlannedFile* planned : files) {
    // Asked to stop: between two files, so that the undoing finds each whole or not begun.
    if (const int signal = NotedInterrupt(); signal != 0) return InterruptFailure(signal);
    // A file the plan leaves is never written.
    if (planned->action == PlannedFile::Action::kLeave) continue;
    const ArchiveEntry& entry = entries_[planned->entry];
    const std::string& name = entry.FileName;
    // A data file is put in place already updated for this plan: over an installation whose
    // directories stay, it is then the very file that stands there, and stays.
    std::function<void(int)> update;
    if (planned->dataFile) update = [&](int fd) { (void)UpdateDataFileInPlace(fd, name, plan_, utf8Console_); };
    const Directory& destination = tree_.Dir(planned->where);
    const ReplacementFile::Standing standing = planned->action == PlannedFile::Action::kPlace
                                                   ? ReplacementFile::Standing::kNoneExpected
                                                   : ReplacementFile::Standing::kLookedFor;
    const Failure f = archive_.ExtractListed(entry, destination, writes_, update, standing);
    // The release being installed from a directory of the tree (its docs/): the release's own
    // document stands where the archive's copy goes, and is the one the run copies there.
    if (f.code == kIsReleaseDocument) continue;
    if (f) return WithMessage(f, std::string(kExtractFailure));
  }
  return {};
}

void InstallRun::CopyReleaseDocuments() {
  Directory working;
  if (OpenNamedDir("", working)) return;
  for (const Failure& f : runPlan_.skipped) ReportCause(f);
  std::vector<const PlannedFile*> documents;
  for (const PlannedFile& f : runPlan_.files) {
    if (f.source == PlannedFile::Source::kDocument) documents.push_back(&f);
  }
  if (Failure f = AnnounceNew(documents); f) {
    ReportCause(f);
    return;
  }
  for (const PlannedFile* document : documents) {
    if (document->action == PlannedFile::Action::kLeave) continue;
    // A document that went since the plan was made is simply not copied.
    const Failure f =
        DuplicateFile(working, document->name, tree_.Dir(kDocsDir), document->name, KeepTime::kYes, writes_);
    if (f && f.code != ENOENT) ReportCause(f);
  }
}

std::string InstallRun::Stamp() const {
  std::vector<std::string> layout;
  for (const PlanDirectory& dir : kPlanDirectories) layout.push_back(plan_.Dir(dir.base).Str());
  return InstallStamp(archive_.Info(), layout);
}

RunPlan InstallRun::PlanRun() {
  KnownFiles known;
  Directory root;
  if (!OpenNamedDir(plan_.Root(), root)) known = FilesPlacedBefore(root, Stamp());
  const auto placed = [&known](const std::string& path, const struct stat& st) {
    const auto file = known.find(path);
    return file != known.end() && StillThePlacedFile(file->second, st);
  };
  RunPlan plan = PlanInstall(plan_, archive_, entries_, utf8Console_, placed);
  plan.refusals = MovedAwayDirs(plan, plan_);
  return plan;
}

int InstallRun::PlanForCheck(RunPlan& out, UndoReport& pending) {
  out = PlanRun();
  Directory root;
  if (!OpenNamedDir(plan_.Root(), root)) {
    if (Failure f = LookAtTree(root, Scope(), out.pendingUndo, pending); f) {
      out.stoppers.insert(out.stoppers.begin(), f);
      return CheckedStatus(/*held=*/false, pending, false, true);
    }
  }
  return CheckedStatus(/*held=*/true, pending, !out.refusals.empty(), !out.stoppers.empty());
}

Failure InstallRun::UpdateDataFiles(Utf8Console utf8Console) {
  if (const int signal = NotedInterrupt(); signal != 0) return InterruptFailure(signal);
  // The plan found that the update changes nothing: it is not made, and nothing can be written
  // without a backup.
  if (keeper_ == nullptr) return {};
  Failure f = ::UpdateDataFiles(tree_.Root(), tree_.Dir({DirBase::Data, ""}), plan_, utf8Console, writes_);
  if (f) f.message = std::string(kDataFilesFailure);
  return f;
}

InstallRun::Undone InstallRun::Undo() {
  writes_.SetKeeper(nullptr);
  archive_.Close();
  Undone undone = tree_.MadeAny() ? Undone::kWhole : Undone::kNothing;
  if (treeRun_ != nullptr && treeRun_->Begun()) {
    if (treeRun_->Journal().ChangedTree()) undone = Undone::kWhole;
    const UndoReport report = treeRun_->Undo(Scope());
    for (const std::string& path : report.changed) ReportCause(Fail(kChangedSinceRun, path));
    for (const Failure& f : report.stuck) ReportCause(f);
    if (report.Changed() || report.Stuck()) {
      ReportCause(Fail(kUndoIncomplete, treeRun_->Folder().Path()));
      undone = Undone::kIncomplete;
    }
  }
  // What is left of the directories it made goes, each while empty.
  tree_.RemoveCreated();
  keeper_.reset();
  treeRun_.reset();
  return undone;
}

Failure InstallRun::Finish() {
  writes_.SetKeeper(nullptr);
  archive_.Close();
  if (treeRun_ == nullptr) return {};
  if (keeper_ == nullptr) {
    treeRun_.reset();
    return {};
  }
  if (Failure f = treeRun_->Finish(keeper_->PlacePaths()); f) return WithMessage(f, std::string(kExtractFailure));
  keptLine_ = keeper_->KeptLine();
  if (treeRun_->Journal().ChangedTree()) runName_ = treeRun_->FolderName();
  keeper_.reset();
  treeRun_.reset();
  return {};
}

Failure InstallSectionQuiet(InstallRun& run, const InstallStep& step) {
  ConsoleLine("Extracting: " + std::string(step.AutomatedLabel));
  return run.InstallSection(step);
}
