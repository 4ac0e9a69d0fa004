// The install steps both install runs perform.
#include "install/run/install_steps.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "archive/install_archive.h"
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
  if (Failure f = CheckWholeArchive(archive_); f) return WithMessage(f, std::string(kArchiveMissing));
  ProtectRelease(archive_, writes_);
  return tree_.Check(atFault);
}

Failure InstallRun::CreateDirectories() {
  // Over an existing root the backup is there before the first change: one that cannot be made
  // stops the run with nothing changed.
  // A run on this tree that was killed is undone first (the full-screen installer's second F2;
  // auto and replace have done it already): a fresh install's root goes with it.
  (void)RecoverUnfinishedRuns(plan_.Root());
  if (Directory root; !OpenNamedDir(plan_.Root(), root)) {
    keeper_ = std::make_unique<BackupKeeper>(root);
    if (Failure f = keeper_->Prepare(); f) return WithMessage(f, "Unable to create: " + f.path);
  }
  // A fresh root: its journal is begun in it as soon as it stands, before any other directory is
  // made, so that a run killed from here on is undone by the next one (its root too). Where it
  // cannot be begun the run goes on without one: a fresh tree has nothing to keep, and a rerun
  // with overwrite mends a killed one.
  std::size_t journaled = 0;
  const auto rootMade = [&](const Directory& root) {
    if (keeper_ != nullptr) return;
    keeper_ = std::make_unique<BackupKeeper>(root);
    (void)keeper_->Prepare();
    const std::vector<std::string> made = tree_.MadePaths();
    keeper_->Made(made);
    journaled = made.size();
  };
  tree_.AnnounceMaking([this](const std::string& path) {
    if (keeper_ != nullptr) keeper_->Making(path);
  });
  if (Failure f = tree_.Create(rootMade); f) {
    if (keeper_ != nullptr) keeper_->Prune();
    tree_.RemoveCreated();
    return f;
  }
  const std::vector<std::string> made = tree_.MadePaths();
  keeper_->Made({made.begin() + static_cast<std::ptrdiff_t>(std::min(journaled, made.size())), made.end()});
  tree_.KeepReplacedFiles(*keeper_);
  writes_.SetKeeper(keeper_.get());
  return {};
}

Failure InstallRun::InstallSection(const InstallStep& step) {
  const Directory& destination = tree_.Dir(step.Destination);
  ArchiveWalk walk(archive_, step.Section);
  // A data file is put in place already updated for this plan: over an installation whose
  // directories stay, it is then the very file that stands there, and stays.
  const bool dataFiles =
      step.Destination == TreeDir{DirBase::Root, ""} || step.Destination == TreeDir{DirBase::Data, ""};
  while (walk.Next()) {
    // Asked to stop: between two files, so that the undoing finds each whole or not begun.
    if (const int signal = NotedInterrupt(); signal != 0) return InterruptFailure(signal);
    const std::string name = walk.Entry().FileName;
    const auto update = [&](int fd) {
      const auto stands = [&](DirBase dir, std::string_view file) { return Stands(tree_.Dir({dir, ""}), file); };
      if (UpdateReaches(name, stands)) (void)UpdateDataFileInPlace(fd, name, plan_, utf8Console_);
    };
    const Failure f = dataFiles ? walk.Extract(destination, writes_, update) : walk.Extract(destination, writes_);
    // The release being installed from a directory of the tree (its docs/): the release's own
    // document stands where the archive's copy goes, and is the one the run copies there.
    if (f.code == kIsReleaseDocument) continue;
    if (f) return WithMessage(f, std::string(kExtractFailure));
  }
  // Entries behind a damaged header or a failed read never came: the section is not all there.
  if (Failure f = walk.Finish(); f) return WithMessage(f, std::string(kExtractFailure));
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
  TellUnlessMissing(
      MoveFile(tree_.Dir(kThemeTextDir), kThemeSettingsFile, tree_.Dir(kThemeDefaultDir), kThemeSettingsFile, writes_));
}

void InstallRun::CopyReleaseDocuments() {
  Directory working;
  if (OpenNamedDir("", working)) return;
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

bool InstallRun::Undo() {
  const BackupKeeper::UndoResult files = keeper_ != nullptr ? keeper_->Undo() : BackupKeeper::UndoResult::kNothing;
  const bool anything = tree_.MadeAny() || files == BackupKeeper::UndoResult::kUndone;
  // The backup's folders go first (a fresh root's journal is in it), then the run's directories.
  if (keeper_ != nullptr) keeper_->Prune();
  tree_.RemoveCreated();
  writes_.SetKeeper(nullptr);
  archive_.Close();
  return anything && files != BackupKeeper::UndoResult::kIncomplete;
}

void InstallRun::Finish() {
  if (keeper_ != nullptr) keeper_->Prune();
  writes_.SetKeeper(nullptr);
  archive_.Close();
}

Failure InstallSectionQuiet(InstallRun& run, const InstallStep& step) {
  ConsoleLine("Extracting: " + std::string(step.AutomatedLabel));
  return run.InstallSection(step);
}
