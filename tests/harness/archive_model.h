// A model of the install archive and of the runs of install extract and install auto over it,
// written from the format's description, not from the program: for any archive, whole or damaged,
// and an injected read error, it predicts what a run prints and which files it leaves.
#pragma once

#include <map>
#include <set>
#include <string>

// The sections of the six steps of an install, in their order.
inline constexpr const char* kStepSections[] = {"ROOT", "DATA", "TEXT", "MENUS", "SCRIPT", "DOCS"};

// A read error injected into the n-th positioned read of the archive (counted over the whole run,
// the header read of each open included), or into its first in-kernel data copy.
struct Injection {
  int preadNumber = 0;  // 0: none
  bool firstCopy = false;

  bool Any() const { return preadNumber != 0 || firstCopy; }
};

struct ExpectedFile {
  std::string content;
  bool executable = false;
  bool checkContent = true;  // false for the data files an install has updated
};

// What a run does, as the model predicts it.
struct PredictedRun {
  std::string out;                            // standard output, byte for byte
  int causes = 0;                             // lines on standard error: the run fails when there is one
  bool injectedHit = false;                   // a failure came from the injected read error
  bool targetExists = true;                   // false: the run must leave no target directory
  std::set<std::string> dirs;                 // the directories in the target, as ListTree shows them
  std::map<std::string, ExpectedFile> files;  // the files in the target, by path below it
};

// install extract "*" out, run where the archive is install_data.tav and out/ exists.
PredictedRun PredictExtract(const std::string& archive, const Injection& injection);

// install auto <root>, run where the archive is install_data.tav and root does not exist; `root` as
// the run shows it, ending in '/'.
PredictedRun PredictAuto(const std::string& archive, const Injection& injection, const std::string& root);

// The text as the console shows it: well-formed UTF-8 characters whole, and as three-digit octal
// escapes of their bytes the control characters (bytes below 32, 127, U+0080-U+009F) and every byte
// that is part of no character.
std::string Shown(const std::string& text);
