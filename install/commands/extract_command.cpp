// install extract <mask> [dir]: writes every archive entry whose name matches the mask into one directory.
#include "install/commands/extract_command.h"

#include <string>

#include "archive/install_archive.h"
#include "install/commands/listed_extract.h"
#include "install/commands/wildcard_match.h"
#include "install/run/install_steps.h"
#include "support/console.h"
#include "support/files.h"

int ExtractCommand(std::string_view mask, std::string_view directory) {
  InstallArchive archive;
  FileWrites writes;
  if (!OpenArchiveListed(archive, writes, WholeArchive::kNotChecked)) return 1;
  // An empty directory is the working directory; any other gets its separator.
  const std::string shownDir = directory.empty() ? std::string() : AddTrailingSeparator(directory);

  ConsoleLine("");
  ConsoleLine("Extracting Mask: \"" + std::string(mask) + "\" to \"" + shownDir + "\"");

  // The directory the operator named is opened once, as given: every file goes into that one
  // directory, whatever is renamed on the way meanwhile.
  Directory dir;
  const Failure dirFailure = OpenNamedDir(shownDir, dir);

  int matched = 0;
  bool failed = false;
  ArchiveWalk walk(archive, kAllSections);
  while (walk.Next()) {
    if (!WildcardMatch(mask, walk.Entry().FileName, kFoldCase)) {
      walk.Skip();
      continue;
    }
    if (++matched == 1) ConsoleLine("");
    if (dirFailure) {
      RefuseEntryListed(walk, "Extracting: ", shownDir, Fail(dirFailure.code, shownDir + walk.Entry().FileName));
      failed = true;
    } else if (ExtractEntryListed(walk, "Extracting: ", dir, writes)) {
      failed = true;
    }
  }
  if (EndWalkListed(walk, archive)) failed = true;
  ConsoleLine("");
  ConsoleLine("Operations complete");
  // A mask that matched nothing did nothing the operator asked for.
  if (matched == 0) {
    ReportCause(Fail(kNoMatchingEntry, "", Quoted(mask)));
    failed = true;
  }
  return failed ? 1 : 0;
}
