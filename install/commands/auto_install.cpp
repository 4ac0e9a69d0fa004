// install auto <root> [options]: a complete installation with console lines instead of screens.
#include "install/commands/auto_install.h"

#include <memory>
#include <string>

#include "install/plan/install_dirs.h"
#include "install/plan/plan_output.h"
#include "install/plan/recorded_layout.h"
#include "install/run/data_files.h"
#include "install/run/install_steps.h"
#include "install/transaction/unfinished_runs.h"
#include "support/console.h"
#include "support/files.h"
#include "support/interrupts.h"
#include "support/strings.h"

namespace {

constexpr int kInstallFailed = 1;  // the exit status of an automated install that stopped at a failure

struct AutoSettings {
  std::string root;
  ChosenDirs options;  // a directory given by its option; empty when not given (a given one is at least "/")
  bool overwrite = false;
  bool check = false;      // tell what the install would do, and do nothing
  bool porcelain = false;  // tell it, and the result, in the form a program reads
};

// The directory an option word puts elsewhere, or none.
const PlanDirectory* OptionDirectory(std::string_view key) {
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (!dir.option.empty() && key == dir.option) return &dir;
  }
  return nullptr;
}

// An option's value as a directory, without blanks around it or control characters in it; without
// the final separator yet.
std::string OptionValue(std::string_view value) { return StripControls(TrimChar(value, ' ')); }

bool IsDirectoryOption(std::string_view key) { return OptionDirectory(key) != nullptr; }

// "Data directory already exists: " for data=.
std::string ExistsMessage(std::string_view option) {
  std::string message(option);
  message[0] = static_cast<char>(message[0] - 'a' + 'A');
  return message + " directory already exists: ";
}

constexpr std::string_view kOverwrite = "overwrite";
constexpr std::string_view kCheck = "check";
constexpr std::string_view kPorcelain = "porcelain";

// The key of an option, in lower case, and its value after the '='.
std::string OptionKey(std::string_view arg, std::string& value) {
  value = std::string(arg);
  return LowerStr(NextWord(value, '='));
}

// A refusal to touch an existing directory: its line on standard output, its cause on standard error.
int Refuse(std::string_view message, const std::string& dir) {
  ConsoleLine(std::string(message) + dir);
  ReportCause(Fail(kInstallDirectoryExists, dir));
  return kRefusedStatus;
}

// Reads overwrite and check, wherever they stand after the root.
void ReadWords(const std::vector<std::string_view>& args, AutoSettings& settings) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string value;
    const std::string key = OptionKey(args[i], value);
    if (key == kOverwrite) settings.overwrite = true;
    if (key == kCheck) settings.check = true;
    if (key == kPorcelain) settings.porcelain = true;
  }
}

// Reads the directory options after the root (after ReadWords). 0, or kRefusedStatus when an option
// names an existing directory without overwrite (its message printed).
int ReadOptions(const std::vector<std::string_view>& args, AutoSettings& settings) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string value;
    const PlanDirectory* option = OptionDirectory(OptionKey(args[i], value));
    if (option == nullptr) continue;
    const std::string dir = AbsoluteDir(EndInSlash(OptionValue(value)));
    if (!settings.overwrite && IsDirectory(dir)) return Refuse(ExistsMessage(option->option), dir);
    settings.options.*option->chosen = dir;
  }
  return 0;
}

// The directories the options name, as the run will take them, for the undoing of a killed run.
std::vector<std::string> NamedDirs(const std::vector<std::string_view>& args) {
  std::vector<std::string> dirs;
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string value;
    if (OptionDirectory(OptionKey(args[i], value)) != nullptr) {
      dirs.push_back(AbsoluteDir(EndInSlash(OptionValue(value))));
    }
  }
  return dirs;
}

ChosenDirs ChooseDirs(const AutoSettings& s) {
  ChosenDirs dirs = DirsUnderRoot(s.root);
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (!dir.option.empty() && !(s.options.*dir.chosen).empty()) dirs.*dir.chosen = s.options.*dir.chosen;
  }
  return dirs;
}

}  // namespace

Failure AutoArgumentsProblem(const std::vector<std::string_view>& args) {
  if (args.size() < 2 || args[1].empty()) return Fail(kEmptyDirectory, "", InParentheses("the root"));
  // A root like "--help" is a mistyped option, not a directory to install into.
  if (args[1].front() == '-') return Fail(kUnknownOption, "", Quoted(args[1]));
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string value;
    const std::string key = OptionKey(args[i], value);
    if (IsDirectoryOption(key)) {
      const std::string dir = OptionValue(value);
      if (dir.empty()) return Fail(kEmptyDirectory, "", Quoted(args[i]));
      // A directory like "-x" is a mistyped option, as a root is.
      if (dir.front() == '-') return Fail(kUnknownOption, "", Quoted(dir));
    } else if (key != kOverwrite && key != kCheck && key != kPorcelain) {
      // A typo ("overwite", "dat=") must not install something else than was asked for.
      return Fail(kUnknownOption, "", Quoted(args[i]));
    }
  }
  return {};
}

namespace {

// The operator learns where the replaced files went, after the run's own lines.
void TellKept(const std::string& line) {
  if (!line.empty()) ConsoleLine(line);
}

// What an automation learns at the end: the run's folder, and whether the tree changed (would change,
// for check).
struct AutoResult {
  std::string run;
  bool changed = false;
};

// check: the plan told, what would stop the run on standard error, nothing written. The status the
// run would end with.
int CheckInstall(InstallRun& run, const AutoSettings& settings, AutoResult& result) {
  RunPlan plan;
  UndoReport pending;
  const int status = run.PlanForCheck(plan, pending);
  if (settings.porcelain) {
    PrintPorcelainPlan(plan, /*check=*/true);
  } else {
    Directory root;
    RecordedLayout recorded;
    const bool installed = !OpenNamedDir(run.Plan().Root(), root) && !ReadRecordedLayout(root, recorded);
    PrintInstallPlan(plan, run.Plan(), installed ? &recorded.dirs : nullptr);
  }
  for (const Failure& f : plan.skipped) ReportCause(f);
  for (const Failure& f : plan.refusals) ReportCause(f);
  for (const Failure& f : plan.stoppers) ReportCause(f);
  (void)ReportPendingUndo(pending, settings.root);
  result.changed = plan.Changes() || !plan.pendingUndo.empty();
  (void)run.Finish();
  return status;
}

int RunAuto(const std::vector<std::string_view>& args, AutoSettings& settings, AutoResult& result) {
  ConsoleLine("");
  ConsoleLine("Tavrin automated installation");
  ConsoleLine("");

  // The tree is held, and a run on it that was killed is undone first (check only looks): a fresh
  // install killed midway leaves no root in the way of its rerun.
  auto tree = std::make_unique<TreeRun>();
  if (!settings.check && IsDirectory(settings.root)) {
    const std::string root = EndInSlash(settings.root);
    const Recovery recovery = HoldAndRecover(root, RecoveryScope(root, NamedDirs(args)), /*force=*/false, *tree);
    if (const int status = ReportRecovery(recovery, root); status != 0) return status;
  }
  if (!tree->Held()) tree.reset();
  if (const int refused = ReadOptions(args, settings); refused != 0) return refused;
  if (!settings.overwrite && IsDirectory(settings.root)) {
    return Refuse("Install directory already exists: ", settings.root);
  }
  settings.root = EndInSlash(settings.root);
  ConsoleLine("Base directory: " + settings.root);
  ConsoleLine("");

  // Nothing is created unless every directory can be stored whole, the archive is sound and every
  // directory can be made, so that a refused start leaves nothing behind to stand in the way of the
  // corrected one.
  // From here a SIGINT, SIGTERM or SIGHUP stops the run between two files, undone.
  NoteInterrupts();
  ChosenDirs dirs = ChooseDirs(settings);
  // Over an installation, a directory the command does not name is the one it records.
  if (settings.overwrite) {
    if (Failure f = KeepRecordedLayout(settings.root, settings.options, dirs); f) {
      ReportConsoleFailure(WithMessage(f, "Unable to create: " + f.path));
      return kInstallFailed;
    }
  }
  if (const std::string overlong = FirstOverlongDir(dirs); !overlong.empty()) {
    ReportConsoleFailure(OverlongDirFailure(overlong));
    return kInstallFailed;
  }
  InstallRun run(InstallPlan(dirs), ExistingDir::kAccepted);
  run.UseTree(std::move(tree));
  Failure failure = run.Check();
  if (!failure && settings.check) return CheckInstall(run, settings, result);
  if (!failure) {
    failure = run.PlaceTheSections([&](const InstallStep& step) { return InstallSectionQuiet(run, step); });
  }
  if (!failure) {
    run.CopyReleaseDocuments();
    ConsoleLine("");
    ConsoleLine("Updating data files...");
    failure = run.UpdateDataFiles(Utf8Console::kYes);
  }
  // Done means on the disk: a sync the disk refuses fails the run.
  if (!failure) failure = run.Finish();
  if (settings.porcelain) PrintPorcelainPlan(run.Planned(), /*check=*/false);
  if (failure) {
    // Nothing of a failed run stays: what it placed goes, what it replaced comes back.
    ReportConsoleFailure(failure);
    const InstallRun::Undone undone = run.Undo();
    if (undone == InstallRun::Undone::kWhole) ConsoleLine(std::string(kRunUndone));
    result.changed = undone == InstallRun::Undone::kIncomplete;
    if (const int status = run.StopStatus(); status != 0) return status;
    return kInstallFailed;
  }
  result.run = run.RunName();
  result.changed = !result.run.empty();
  ConsoleLine("");
  ConsoleLine("Installation complete");
  TellKept(run.KeptLine());
  return 0;
}

}  // namespace

int AutoInstall(const std::vector<std::string_view>& args) {
  AutoSettings settings;
  // Absolute at once: the data files record it, and the closing advice is to change into it.
  // Never cut: a directory too long for its field is refused by its whole name below.
  settings.root = AbsoluteDir(args[1]);
  ReadWords(args, settings);
  if (settings.porcelain) UsePorcelain();
  AutoResult result;
  const int status = RunAuto(args, settings, result);
  if (settings.porcelain) PrintPorcelainEnd(status, result.run, result.changed);
  // A run that a signal stopped ends by it, after its lines.
  EndByNotedInterrupt();
  return status;
}
