// install extract <mask> [dir]: writes every archive entry whose name matches the mask into one directory.
#include "install/extract_command.h"

#include <string>

#include "archive/install_archive.h"
#include "install/archive_causes.h"
#include "install/install_steps.h"
#include "install/listed_extract.h"
#include "install/wildcard_match.h"
#include "support/console.h"
#include "support/files.h"
#include "support/strings.h"

namespace {

// The directory ending in a separator, as AddTrailingSeparator makes it, but never cut at 255
// bytes: a cut directory without its separator would put the files beside it instead of in it.
std::string DirectoryPrefix(std::string_view directory) {
  if (directory.empty()) return std::string();  // the working directory
  if (directory.size() < kBoundedMax) return AddTrailingSeparator(directory);
  std::string dir(directory);
  if (dir.back() != '/' && dir.back() != '\\') dir.push_back('/');
  return dir;
}

}  // namespace

int ExtractCommand(std::string_view mask, std::string_view directory) {
  if (const int error = OpenArchive(kArchiveBaseName, kAllSections); error != 0) {
    ConsoleLine("Unable to open install_data.tav");
    ReportOpenCause(error);
    return 1;
  }
  const std::string dir = DirectoryPrefix(directory);

  ConsoleLine("");
  ConsoleLine("Extracting Mask: \"" + std::string(mask) + "\" to \"" + dir + "\"");

  int matched = 0;
  bool failed = false;
  while (NextEntry()) {
    const std::string& name = CurrentEntry().FileName;
    if (!WildcardMatch(mask, name, true)) {
      SkipEntry();
      continue;
    }
    if (++matched == 1) ConsoleLine("");
    if (ExtractEntryListed("Extracting: ", dir) != 0) failed = true;
  }
  // A walk that stopped short of the archive's end has not seen every entry.
  if (EndArchiveWalk() != 0) failed = true;
  ConsoleLine("");
  ConsoleLine("Operations complete");
  return failed ? 1 : 0;
}
