// The console list line of the replace and extract commands around one entry's extraction.
#include "install/listed_extract.h"

#include <string>

#include "archive/install_archive.h"
#include "install/archive_causes.h"
#include "support/console.h"
#include "support/strings.h"

namespace {

constexpr int kListNameWidth = 62;  // so that OK or ERROR starts in column 75

// The start of the line, shown while the file is written; ShowResult completes it. The name came
// from the archive, the destination perhaps from a data file: neither may drive the terminal, and
// the columns count what is shown.
void ShowName(std::string_view label, std::string_view destination) {
  const std::string shown = VisibleText(std::string(destination) + CurrentEntry().FileName);
  ConsoleText(std::string(label) + FitWidth(shown, kListNameWidth, ' '));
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

int ExtractEntryListed(std::string_view label, std::string_view destination) {
  ShowName(label, destination);
  const int error = ExtractEntry(destination);
  ShowResult(error == 0);
  if (error != 0) ReportEntryCause(destination, error);
  return error;
}

void RefuseEntryListed(std::string_view label, std::string_view destination) {
  ShowName(label, destination);
  SkipEntry();
  ShowResult(false);
}
