// install replace <dir>: refreshes the programs and the prompt file of an installation.
#pragma once

#include <string_view>

// Returns the exit status: 1 when the directory does not exist, the archive cannot be opened, an
// entry failed, prompts.dat had no data directory to go to (tavrin.dat missing, not a regular file
// of its own, too short, or naming no existing directory), or the walk did not end exactly at the
// end of the archive; else 0. Each such failure also gets a cause line on standard error.
// The command follows its plan (install/plan/run_plan.h): a program or prompts.dat that already is
// the release's is listed but not written. The room the plan needs and does not find stops it
// before any change (1).
struct ReplaceWords {
  bool check = false;      // the plan told, nothing written; the status the command would end with
  bool porcelain = false;  // the plan and the result in the form a program reads, instead of the lines
};
int ReplaceCommand(std::string_view directory, const ReplaceWords& words = {});
