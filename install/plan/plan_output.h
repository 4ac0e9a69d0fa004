// A run's plan as the operator reads it (check), and as a program reads it: one line an action, a
// fixed first word and tab-separated fields (porcelain).
#pragma once

#include <string>
#include <vector>

#include "install/plan/run_plan.h"

// The check's lines for the plan of an install: what is undone first, the directories to make (with
// their owner where it is not the running user), the chosen directories against those the
// installation records, each file reset to the release's (and why: its bytes, its mode bits, its
// owner; for a data file, the fields the update writes), the counts, and the room on each file
// system. `recorded` holds what the installation records, when there is one.
void PrintInstallPlan(const RunPlan& plan, const InstallPlan& dirs, const ChosenDirs* recorded);
// The same for replace, whose data directory is `data`.
void PrintReplacePlan(const RunPlan& plan, const std::string& data);

// The plan in the porcelain form, one line an action, after the line "plan\tcheck" or "plan\trun":
//   undo     FOLDER                            a killed run undone first
//   make     DIR  UID  GID                     a directory made
//   place    PATH MODE UID  GID                a new file
//   replace  PATH WHY  OLDMODE NEWMODE OLDUID:OLDGID NEWUID:NEWGID   WHY: content,mode,owner,data
//   leave    PATH                              a file that stays as it is
//   room     DIR  NEEDED FREE                  bytes on the file system of DIR
//   skip     PATH REASON                       a release document that cannot be copied
//   stop     PATH REASON                       what keeps the run from going
// Modes in octal; a tab, line feed or backslash in a field is written \t, \n, \\, and any other byte
// that could drive a terminal (a control character, a C1 code point, a byte of no UTF-8 character)
// as a backslash and three octal digits, as the console lines show it.
void PrintPorcelainPlan(const RunPlan& plan, bool check);
// The last porcelain line: "end\tSTATUS\tRUN\tchanged" (or "unchanged"), RUN the run's folder name or
// "-" when it has none.
void PrintPorcelainEnd(int status, const std::string& run, bool changed);
