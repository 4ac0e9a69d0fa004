// install rollback <root>.
#include "install/rollback_command.h"

#include <string>

#include "install/run_journal.h"
#include "support/console.h"
#include "support/directory.h"
#include "support/files.h"

int RollbackCommand(std::string_view root) {
  const std::string shown = AddTrailingSeparator(root);
  Directory dir;
  if (Failure f = OpenNamedDir(shown, dir); f) {
    ConsoleLine("Directory does not exist");
    ReportCause(f);
    return 1;
  }
  const int undone = RecoverUnfinishedRuns(shown);
  ConsoleLine(undone == 0
                  ? "Nothing to undo: no unfinished run in " + shown + "backup/"
                  : "Undone: " + std::to_string(undone) + (undone == 1 ? " unfinished run" : " unfinished runs"));
  return 0;
}
