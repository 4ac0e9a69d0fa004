// install rollback <root> [run] [force].
#include "install/rollback_command.h"

#include <string>

#include "install/run_journal.h"
#include "support/console.h"
#include "support/directory.h"
#include "support/files.h"

namespace {

constexpr int kRefusedStatus = 3;  // a file changed since the run, and no force

}  // namespace

// args must hold at least two items: the root is args[1], and the optional words start at args[2].
int RollbackCommand(const std::vector<std::string_view>& args) {
  const std::string root = AddTrailingSeparator(args[1]);
  bool force = false;
  std::string run;
  // The words come in any order, and the last one other than "force" names the run: "a force b"
  // gives run "b" with force set.
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "force") {
      force = true;
    } else {
      run = std::string(args[i]);
    }
  }
  // Opened only to tell a missing root early; the calls below take the path.
  Directory dir;
  if (Failure f = OpenNamedDir(root, dir); f) {
    ReportConsoleFailure(WithMessage(f, "Directory does not exist"));
    return 1;
  }
  // A killed run's leftovers first: undoing them is the whole job then.
  if (const int undone = RecoverUnfinishedRuns(root); undone > 0) {
    ConsoleLine("Undone: " + std::to_string(undone) + (undone == 1 ? " unfinished run" : " unfinished runs"));
    // The run and force arguments go unused here, so rolling back a finished run takes another
    // call.
    return 0;
  }
  std::string rolled;
  switch (RollBackFinishedRun(root, run, force, rolled)) {
    case Rollback::kDone:
      ConsoleLine("Rolled back the run kept in " + rolled);
      return 0;
    case Rollback::kChanged:
      ConsoleLine("Not rolled back: files changed since the run (add force to roll back all the same)");
      return kRefusedStatus;
    // Having no run to roll back still exits with 0.
    case Rollback::kNone:
      break;
  }
  ConsoleLine("Nothing to roll back in " + root + "backup/");
  return 0;
}
