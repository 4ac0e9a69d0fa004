// install auto ROOT [options] check: what the install would do, told without doing it.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "archive/install_archive.h"
#include "install/run/install_steps.h"

// What a check finds of the files a run would write, entry by entry, and its totals.
class PlanTally {
 public:
  // The walk's current entry, to be written at `path` (a data file as the run updates it): new,
  // unchanged, or replaced with other bytes (told on its own line). The entry is passed over.
  void Entry(const std::string& path, ArchiveWalk& walk, bool dataFile);
  // The data files are compared as the run will put them in place: updated for `plan` where the
  // update reaches them, `brought` being the paths of the data files the archive brings.
  void SetPlan(const InstallPlan* plan, std::set<std::string> brought) {
    plan_ = plan;
    brought_ = std::move(brought);
  }
  // The counts, and the room the new and replaced files need against the room free below `root`.
  void PrintTotals(const std::string& root) const;

 private:
  bool SameAfterUpdate(ArchiveWalk& walk, int standing) const;
  const InstallPlan* plan_ = nullptr;
  std::set<std::string> brought_;
  unsigned long long needed_ = 0;
  int fresh_ = 0, unchanged_ = 0, replaced_ = 0;
};

// After the run's checks passed: prints the plan on standard output (the directories to make, the
// chosen directories against those the installation records, each file the run would replace with
// other bytes and so keep, how many files are new and how many unchanged, and the room the new and
// replaced files need against the room free), changing nothing. The status, 0.
int PrintInstallPlan(InstallRun& run);
