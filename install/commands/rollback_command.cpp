// install rollback <root> [run] [force].
#include "install/commands/rollback_command.h"

#include <string>

#include "install/commands/auto_install.h"
#include "install/plan/install_dirs.h"
#include "install/run/install_steps.h"
#include "install/transaction/finished_run_rollback.h"
#include "install/transaction/unfinished_runs.h"
#include "support/console.h"
#include "support/directory.h"
#include "support/files.h"
#include "support/interrupts.h"

int RollbackCommand(const std::vector<std::string_view>& args) {
  // Absolute, as the journals name every directory.
  const std::string root = EndInSlash(AbsoluteDir(args[1]));
  bool force = false;
  bool named = false;
  std::string run;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "force") {
      force = true;
    } else {
      // A run folder's name, also as its path ("backup/20261215-143000/"): only the folder's name
      // counts, so that nothing outside backup/ is ever read as a run.
      std::string_view name = args[i];
      while (name.ends_with('/')) name.remove_suffix(1);
      if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
      run = std::string(name);
      named = true;
    }
  }
  Directory dir;
  if (Failure f = OpenNamedDir(root, dir); f) {
    ReportConsoleFailure(WithMessage(f, "Directory does not exist"));
    return 1;
  }
  // A killed run's leftovers first: undoing them is the whole job then.
  if (const int undone = RecoverUnfinishedRuns(root); undone > 0) {
    ConsoleLine("Undone: " + std::to_string(undone) + (undone == 1 ? " unfinished run" : " unfinished runs"));
    return 0;
  }
  // From here a SIGINT, SIGTERM or SIGHUP stops the rollback between two steps, undone.
  NoteInterrupts();
  std::string rolled;
  Failure failure;
  const bool noFolder = named && (run.empty() || run == "." || run == "..");
  switch (noFolder ? Rollback::kNone : RollBackFinishedRun(root, run, force, rolled, failure)) {
    case Rollback::kDone:
      ConsoleLine("Rolled back the run kept in " + rolled);
      return 0;
    case Rollback::kChanged:
      ConsoleLine("Not rolled back: files changed since the run (add force to roll back all the same)");
      return kRefusedStatus;
    case Rollback::kFailed:
      ReportConsoleFailure(failure);
      ConsoleLine(std::string(kRunUndone));
      EndByNotedInterrupt();
      return 1;
    case Rollback::kNone:
      break;
  }
  ConsoleLine("Nothing to roll back in " + root + "backup/");
  return 0;
}
