// What the directory form checks when the operator confirms, before anything is created.
#pragma once

#include <memory>
#include <string>

#include "install/plan/install_dirs.h"
#include "install/run/install_steps.h"
#include "support/failure.h"

// The outcome of a confirmation: the checked run, or what stands in the way and where to correct it.
struct FormCheck {
  std::unique_ptr<InstallRun> run;  // checked, ready to make the tree; null when a check failed
  Failure failure;                  // what failed, with the operator's message
  // The field to correct: the directory's own, or the root's for one derived from the root and for
  // the archive.
  std::string ChosenDirs::*field = &ChosenDirs::RootDir;
  // The failure is a directory that exists, which an install over existing directories accepts.
  bool exists = false;
};

// Checks the chosen directories the way the install will use them:
// every directory fits its field (else kDirectoryTooLong and nothing else is looked at), the archive
// is sound and every directory of the tree can be made, existing ones refused or accepted by `rule`.
// Nothing is created.
FormCheck CheckChosenDirs(const ChosenDirs& dirs, ExistingDir rule);
