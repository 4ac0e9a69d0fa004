// The install steps both install runs perform.
#include "install/run/install_steps.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "archive/install_archive.h"
#include "install/plan/install_dirs.h"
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

// Whether anything stands at `name` in `dir`: the data file update ends only where nothing does.
bool Stands(const Directory& dir, std::string_view name) {
  struct stat st {};
  return ::fstatat(dir.Fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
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
      recoveryStatus_ = ReportRecovery(recovery, plan_.Root());
      return WithMessage(
          Fail(recovery.result == Recovery::Result::kChanged ? kUndoWithForce : kUndoIncomplete, plan_.Root()),
          "Unable to undo the unfinished run in " + plan_.Root());
    }
    if (recovery.result == Recovery::Result::kRefused) {
      return WithMessage(recovery.failure, "Unable to create: " + recovery.failure.path);
    }
    if (recovery.result == Recovery::Result::kReady) treeRun_ = std::move(held);
  }
  if (treeRun_ != nullptr) {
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

Failure InstallRun::InstallSection(const InstallStep& step) {
  const Directory& destination = tree_.Dir(step.Destination);
  // The section's names, announced once, so that each new file's own line need not wait for the disk.
  std::vector<std::string> names;
  for (const ArchiveEntry& entry : entries_) {
    if (entry.Section == step.Section && entry.NameIsSafe) names.push_back(entry.FileName);
  }
  if (Failure f = Announce(destination, names); f) return WithMessage(f, std::string(kExtractFailure));
  // A data file is put in place already updated for this plan: over an installation whose
  // directories stay, it is then the very file that stands there, and stays.
  const bool dataFiles =
      step.Destination == TreeDir{DirBase::Root, ""} || step.Destination == TreeDir{DirBase::Data, ""};
  // The entries as the whole archive's check listed them: no header is read twice.
  for (const ArchiveEntry& entry : entries_) {
    if (entry.Section != step.Section) continue;
    // Asked to stop: between two files, so that the undoing finds each whole or not begun.
    if (const int signal = NotedInterrupt(); signal != 0) return InterruptFailure(signal);
    const std::string& name = entry.FileName;
    const auto update = [&](int fd) {
      const auto stands = [&](DirBase dir, std::string_view file) { return Stands(tree_.Dir({dir, ""}), file); };
      if (UpdateReaches(name, stands)) (void)UpdateDataFileInPlace(fd, name, plan_, utf8Console_);
    };
    const bool dataFile = dataFiles && (name == kConfigFile || name == kMsgBasesFile || name == kFileBasesFile);
    const Failure f = dataFile ? archive_.ExtractListed(entry, destination, writes_, update)
                               : archive_.ExtractListed(entry, destination, writes_);
    // The release being installed from a directory of the tree (its docs/): the release's own
    // document stands where the archive's copy goes, and is the one the run copies there.
    if (f.code == kIsReleaseDocument) continue;
    if (f) return WithMessage(f, std::string(kExtractFailure));
  }
  return {};
}

namespace {

// A convenience step that failed for another reason than a missing file: the run goes on, and the
// operator learns what is not there.
void TellUnlessMissing(const Failure& failure) {
  if (failure && failure.code != ENOENT) ReportCause(failure);
}

}  // namespace

void InstallRun::MoveThemeSettings() {
  if (Failure f = Announce(tree_.Dir(kThemeDefaultDir), {std::string(kThemeSettingsFile)}); f) {
    ReportCause(f);
    return;
  }
  TellUnlessMissing(
      MoveFile(tree_.Dir(kThemeTextDir), kThemeSettingsFile, tree_.Dir(kThemeDefaultDir), kThemeSettingsFile, writes_));
}

void InstallRun::CopyReleaseDocuments() {
  Directory working;
  if (OpenNamedDir("", working)) return;
  if (Failure f = Announce(tree_.Dir(kDocsDir), {std::begin(kReleaseDocuments), std::end(kReleaseDocuments)}); f) {
    ReportCause(f);
    return;
  }
  for (const std::string_view name : kReleaseDocuments) {
    TellUnlessMissing(DuplicateFile(working, name, tree_.Dir(kDocsDir), name, KeepTime::kYes, writes_));
  }
}

Failure InstallRun::UpdateDataFiles(Utf8Console utf8Console) {
  if (const int signal = NotedInterrupt(); signal != 0) return InterruptFailure(signal);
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
  if (Failure f = treeRun_->Finish(keeper_->PlacePaths()); f) return WithMessage(f, std::string(kExtractFailure));
  keptLine_ = keeper_->KeptLine();
  keeper_.reset();
  treeRun_.reset();
  return {};
}

Failure InstallSectionQuiet(InstallRun& run, const InstallStep& step) {
  ConsoleLine("Extracting: " + std::string(step.AutomatedLabel));
  return run.InstallSection(step);
}
