// The console list line of the replace and extract commands around one entry's extraction.
#include "install/commands/listed_extract.h"

#include <cstddef>
#include <string>

#include "install/run/install_steps.h"
#include "support/console.h"

namespace {

constexpr std::size_t kListNameWidth = 62;  // so that OK or ERROR starts in column 75

// The start of the line, shown while the file is written; ShowResult completes it. The name came
// from the archive, the directory perhaps from a data file: neither may drive the terminal, and the
// columns count what is shown.
void ShowName(std::string_view label, std::string_view dir, std::string_view name) {
  ConsoleText(std::string(label) + VisibleInColumns(std::string(dir) + std::string(name), kListNameWidth));
}

void ShowResult(bool written) {
  if (written) {
    ConsoleLine("OK");
    return;
  }
  ConsoleLine("ERROR");
  ConsoleLine("");
  ConsoleLine("Error occured extracting file. Disk full or access denied?");
  ConsoleLine("");
}

}  // namespace

bool OpenArchiveListed(InstallArchive& archive, FileWrites& writes, WholeArchive whole,
                       std::vector<ArchiveEntry>* entries) {
  Failure f = archive.Open(kArchiveFile);
  if (!f && whole == WholeArchive::kChecked) f = CheckWholeArchive(archive, entries);
  if (f) {
    ConsoleLine("Unable to open install_data.tav");
    ReportCause(f);
    return false;
  }
  writes.Protect(archive.Info(), kIsTheArchive);
  return true;
}

bool EndWalkListed(const ArchiveWalk& walk, InstallArchive& archive) {
  const Failure failure = walk.Finish();
  if (failure) ReportCause(failure);
  archive.Close();
  return static_cast<bool>(failure);
}

Failure ExtractEntryListed(ArchiveWalk& walk, std::string_view label, const Directory& dir, FileWrites& writes) {
  ShowName(label, dir.Path(), walk.Entry().FileName);
  const Failure failure = walk.Extract(dir, writes);
  ShowResult(!failure);
  if (failure) ReportCause(failure);
  return failure;
}

Failure ExtractListedEntry(InstallArchive& archive, const ArchiveEntry& entry, std::string_view label,
                           const Directory& dir, FileWrites& writes, bool write) {
  ShowName(label, dir.Path(), entry.FileName);
  const Failure failure = write ? archive.ExtractListed(entry, dir, writes) : Failure();
  ShowResult(!failure);
  if (failure) ReportCause(failure);
  return failure;
}

void RefuseEntryListed(ArchiveWalk& walk, std::string_view label, std::string_view shownDir, const Failure& cause) {
  ShowName(label, shownDir, walk.Entry().FileName);
  walk.Skip();
  ShowResult(/*written=*/false);
  ReportCause(cause);
}
