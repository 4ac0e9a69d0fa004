// The console list line of the replace and extract commands around one entry's extraction.
#include "install/listed_extract.h"

#include <string>

#include "archive/install_archive.h"
#include "install/archive_causes.h"
#include "support/console.h"
#include "support/strings.h"

namespace {

constexpr int kListNameWidth = 62;  // so that OK or ERROR starts in column 75

}  // namespace

int ExtractEntryListed(std::string_view label, std::string_view destination) {
  // The name shows while the file is written; the line is completed afterwards.
  // The name came from the archive, the destination perhaps from a data file: neither may drive the
  // terminal, and the columns count what is shown.
  const std::string shown = VisibleText(std::string(destination) + CurrentEntry().FileName);
  ConsoleText(std::string(label) + FitWidth(shown, kListNameWidth, ' '));
  const int error = ExtractEntry(destination);
  if (error == 0) {
    ConsoleLine("OK");
    return 0;
  }
  ConsoleLine("ERROR");
  ConsoleLine("");
  ConsoleLine("Error occured extracting file. Disk full or access denied?");
  ConsoleLine("");
  ReportEntryCause(destination, error);
  return error;
}

int CloseListedWalk() {
  const int error = ArchiveWalkError();
  if (error != 0) ReportWalkCause(error);
  CloseArchive();
  return error;
}
