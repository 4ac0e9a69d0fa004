// install rollback <root> [run] [force] [check].
#include "install/commands/rollback_command.h"

#include <string>

#include "install/commands/auto_install.h"
#include "install/plan/install_dirs.h"
#include "install/run/install_steps.h"
#include "install/transaction/finished_run_rollback.h"
#include "install/transaction/run_journal.h"
#include "install/transaction/unfinished_runs.h"
#include "support/console.h"
#include "support/directory.h"
#include "support/interrupts.h"

namespace {

// Both words are compared whole and case-sensitively, and before a word is tried as a run name.
constexpr std::string_view kForce = "force";
constexpr std::string_view kCheck = "check";

// A run folder's name as the command takes it, also as its path ("backup/20261215-143000/"): only the
// folder's name counts, so that nothing outside backup/ is ever read as a run. Empty for no run name.
std::string RunNameOf(std::string_view word) {
  while (word.ends_with('/')) word.remove_suffix(1);
  // For "backup/20261215-143000/" the loop has dropped the last slash; the remaining one is at
  // index 6, so 7 characters go and "20261215-143000" is left. A word of slashes alone is empty by
  // now and has none to find.
  if (const std::size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return IsRunName(word) ? std::string(word) : std::string();
}

// An empty run means that none was named. ReadWords never stores an empty name, so the field needs
// no separate flag.
struct RollbackWords {
  std::string run;
  bool force = false;
  bool check = false;
};

// Reads the words after the root in any order and stops at the first bad one, leaving in `words`
// what came before it.
Failure ReadWords(const std::vector<std::string_view>& args, RollbackWords& words) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string_view word = args[i];
    // One pointer serves both flags, so the test for a repeated word is written once: in "force
    // force" the second finds its flag already set and is refused.
    bool* flag = word == kForce ? &words.force : word == kCheck ? &words.check : nullptr;
    if (flag != nullptr) {
      if (*flag) return Fail(kUnexpectedArgument, "", Quoted(word));
      *flag = true;
      continue;
    }
    const std::string run = RunNameOf(word);
    if (run.empty()) return Fail(kUnknownOption, "", Quoted(word));
    // A second run name is refused even when it equals the first.
    if (!words.run.empty()) return Fail(kUnexpectedArgument, "", Quoted(word));
    words.run = run;
  }
  return {};
}

// Gives the console line for one step of a plan, for killed and finished runs alike. Removing a
// directory and making one have no file, so their lines use the step's dir instead of its Path().
std::string PlanLine(const UndoStep& step) {
  switch (step.kind) {
    case UndoStep::Kind::kMove:
      return "Move: " + VisibleText(step.Path()) + " to " + VisibleText(step.to);
    case UndoStep::Kind::kDelete:
      return "Remove: " + VisibleText(step.Path());
    case UndoStep::Kind::kChmod:
      return "Give back its set-id bits: " + VisibleText(step.Path());
    case UndoStep::Kind::kRemoveDir:
      return "Remove the directory, if empty: " + VisibleText(step.dir);
    case UndoStep::Kind::kMakeDir:
      return "Make the directory: " + VisibleText(step.dir);
    case UndoStep::Kind::kWriteBack:
      return "Write back: " + VisibleText(step.Path());
    case UndoStep::Kind::kRestore:
      break;  // CheckSteps has made it into the steps above
  }
  return {};
}

void TellKeptAside(const std::vector<KeptAside>& keptAside) {
  for (const KeptAside& kept : keptAside) {
    ConsoleLine("Kept the changed file " + VisibleText(kept.from) + " as " + VisibleText(kept.to));
  }
}

constexpr std::string_view kNotRolledBack =
    "Not rolled back: files changed since the run (add force to roll back all the same)";

}  // namespace

// Uses the same reader as RollbackCommand and drops the result, so the check beforehand and the
// command accept the same words.
Failure RollbackArgumentsProblem(const std::vector<std::string_view>& args) {
  RollbackWords words;
  return ReadWords(args, words);
}

namespace {

// The killed runs undone first: that is the whole job then. -1 when there were none and the
// rollback goes on, else the status.
int UndoKilledRuns(const std::string& root, const UndoScope& scope, bool force, TreeRun& tree) {
  const Recovery recovery = HoldAndRecover(root, scope, force, tree);
  TellKeptAside(recovery.report.keptAside);
  // Handled before ReportRecovery so that changed files end in kRefusedStatus, with each path
  // named.
  if (recovery.result == Recovery::Result::kChanged) {
    for (const std::string& path : recovery.report.changed) ReportCause(Fail(kChangedNotUndone, path));
    ConsoleLine(std::string(kNotRolledBack));
    return kRefusedStatus;
  }
  if (const int status = ReportRecovery(recovery, root); status != 0) return status;
  const int undone = recovery.report.undone;
  // With nothing undone the tree stays with the caller for the rollback. kRootGone ends the
  // command here even at a count of 0, so no rollback is started.
  if (undone == 0 && recovery.result != Recovery::Result::kRootGone) return -1;
  ConsoleLine("Undone: " + std::to_string(undone) + (undone == 1 ? " unfinished run" : " unfinished runs"));
  return 0;
}

// What undoing the killed runs would do, told: -1 when there are none, else the status.
int PlanKilledRuns(const Directory& dir, const UndoScope& scope, bool force, TreeRun& tree) {
  // The check path does not go through HoldAndRecover, so it takes the hold itself;
  // RollBackFinishedRun is later given the same tree.
  if (Failure f = tree.Hold(dir); f) {
    ReportConsoleFailure(WithMessage(f, "Unable to create: " + f.path));
    return 1;
  }
  std::vector<TreeRun::PendingUndo> pending;
  const UndoReport report = tree.PlanRecovery(scope, force, pending);
  if (pending.empty()) return -1;
  ConsoleLine("Check only: nothing is written");
  for (const TreeRun::PendingUndo& undo : pending) {
    ConsoleLine("Undo the unfinished run in " + VisibleText(undo.folder));
    for (const UndoStep& step : undo.steps) ConsoleLine(PlanLine(step));
  }
  for (const std::string& path : report.changed) ReportCause(Fail(kChangedNotUndone, path));
  for (const Failure& f : report.stuck) ReportCause(f);
  // Changed files outrank stuck steps: with both, the status is 3 without force and 1 with it.
  if (report.Changed() && !force) return kRefusedStatus;
  return report.Stuck() ? 1 : 0;
}

// The rollback's own lines and its status.
int TellOutcome(const RollbackOutcome& out, bool force, const std::string& root, const TreeRun& tree) {
  using Result = RollbackOutcome::Result;
  switch (out.result) {
    case Result::kDone:
      TellKeptAside(out.problems.keptAside);
      // Refusals do not take the rollback back: the run is still told as rolled back, but the
      // status becomes 1.
      for (const Failure& f : out.problems.refused) ReportCause(f);
      ConsoleLine("Rolled back the run kept in " + out.rolled);
      return out.problems.refused.empty() ? 0 : 1;
    case Result::kChecked:
      ConsoleLine("Check only: nothing is written");
      for (const UndoStep& step : out.plan) ConsoleLine(PlanLine(step));
      for (const std::string& path : out.problems.changed) ReportCause(Fail(kChangedNotRolledBack, path));
      for (const Failure& f : out.problems.refused) ReportCause(f);
      // The plan is printed in full before the status is chosen. Without force one changed path
      // gives 3, whatever was refused; with force only refusals count, giving 1.
      if (!out.problems.changed.empty() && !force) return kRefusedStatus;
      return out.problems.refused.empty() ? 0 : 1;
    case Result::kChanged:
      for (const std::string& path : out.problems.changed) ReportCause(Fail(kChangedNotRolledBack, path));
      for (const Failure& f : out.problems.refused) ReportCause(f);
      ConsoleLine(std::string(kNotRolledBack));
      return kRefusedStatus;
    case Result::kNone:
    case Result::kFresh:
      ConsoleLine("Nothing to roll back in " + root + "backup/");
      ReportCause(out.failure);
      return kRefusedStatus;
    case Result::kNoSuchRun:
      ReportCause(out.failure);
      return 1;
    // Here the failed rollback was itself undone, which the closing line says; kIncomplete below
    // is the case where that undoing left something, so it names the changed paths, the stuck
    // steps and the run's folder instead.
    case Result::kFailed:
      ReportConsoleFailure(out.failure);
      ConsoleLine(std::string(kRunUndone));
      return 1;
    case Result::kIncomplete:
      ReportCause(out.failure);
      for (const std::string& path : out.undo.changed) ReportCause(Fail(kChangedSinceRun, path));
      for (const Failure& f : out.undo.stuck) ReportCause(f);
      ReportCause(Fail(kUndoIncomplete, tree.Folder().Path()));
      return 1;
  }
  // Each case above returns, so this is reached only by a value that none of them names.
  return 1;
}

}  // namespace

int RollbackCommand(const std::vector<std::string_view>& args) {
  // Absolute, as the journals name every directory.
  const std::string root = EndInSlash(AbsoluteDir(args[1]));
  // The result of reading is dropped, so the arguments must have passed RollbackArgumentsProblem
  // first. Otherwise reading would end silently at a bad word, and a "check" after it would not be
  // seen.
  RollbackWords words;
  (void)ReadWords(args, words);
  Directory dir;
  if (Failure f = OpenNamedDir(root, dir); f) {
    ReportConsoleFailure(WithMessage(f, "Directory does not exist"));
    return 1;
  }
  const UndoScope scope = RecoveryScope(root, {});
  // One TreeRun lives through the whole command, so the tree held by the first step is the one the
  // rollback works on.
  TreeRun tree;
  // A killed run's leftovers first: undoing them is the whole job then (check only looks).
  const int first =
      words.check ? PlanKilledRuns(dir, scope, words.force, tree) : UndoKilledRuns(root, scope, words.force, tree);
  // Only -1 goes on. A status of 0 ends the command too, so after killed runs were undone, rolling
  // back a finished run takes another call.
  if (first >= 0) return first;
  // From here a SIGINT, SIGTERM or SIGHUP stops the rollback between two steps, undone.
  NoteInterrupts();
  const int status =
      TellOutcome(RollBackFinishedRun(tree, words.run, words.force, words.check, scope), words.force, root, tree);
  // Stands after TellOutcome so that the outcome is printed before a noted signal is acted on.
  EndByNotedInterrupt();
  return status;
}
