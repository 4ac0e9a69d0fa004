// The console list line of the replace and extract commands around one entry's extraction.
#include "install/listed_extract.h"

#include <string>

#include "archive/install_archive.h"
#include "support/console.h"
#include "support/strings.h"

namespace {

constexpr int kListNameWidth = 62;  // so that OK or ERROR starts in column 75

}  // namespace

int ExtractEntryListed(std::string_view label, std::string_view destination) {
  // The name shows while the file is written; the line is completed afterwards.
  ConsoleText(std::string(label) + FitWidth(std::string(destination) + CurrentEntry().FileName, kListNameWidth, ' '));
  const int error = ExtractEntry(destination);
  if (error == 0) {
    ConsoleLine("OK");
    return 0;
  }
  ConsoleLine("ERROR");
  ConsoleLine("");
  ConsoleLine("Error occured extracting file. Disk full or access denied?");
  ConsoleLine("");
  return error;
}
