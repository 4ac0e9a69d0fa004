// The install steps both install runs perform.
#include "install/install_steps.h"

#include "archive/install_archive.h"
#include "install/archive_causes.h"
#include "install/install_dirs.h"
#include "support/console.h"
#include "support/files.h"
#include "support/strings.h"

// The fixed part is appended directly, so the member must already end in '/': ThemeDir
// "/srv/bbs/themes/" gives "/srv/bbs/themes/default/text/". Bounded cuts a longer result at 255
// bytes.
std::string StepDirectory(StepDestination destination) {
  const InstallDirSet& d = InstallDirs;
  switch (destination) {
    case StepDestination::Root:
      return d.RootDir.Str();
    case StepDestination::Data:
      return d.DataDir.Str();
    case StepDestination::ThemeText:
      return Bounded(d.ThemeDir.Str() + "default/text/");
    case StepDestination::ThemeMenus:
      return Bounded(d.ThemeDir.Str() + "default/menus/");
    case StepDestination::ThemeScripts:
      return Bounded(d.ThemeDir.Str() + "default/scripts/");
    case StepDestination::Docs:
      return Bounded(d.RootDir.Str() + "docs/");
  }
  // Reached only by a value outside the enumeration.
  return {};
}

std::string ProgressText(std::string_view label) {
  return Bounded("|08[|15\xFB|08] |07" + std::string(label) + "|08...");
}

namespace {

constexpr std::string_view kExtractFailure = "Unable to extract file (disk full or access denied?)";

// Writes failure only on an error. The operator's text is the same for every cause; the error
// number goes to ReportOpenCause for the details.
int OpenForSection(std::string_view baseName, std::string_view section, std::string& failure) {
  const int error = OpenArchive(baseName, section);
  if (error != 0) {
    failure = "Unable to find " + std::string(baseName) + ".tav";
    ReportOpenCause(error);
  }
  return error;
}

}  // namespace

// Asks for kAllSections because no single section is wanted yet. CloseArchive runs after a failed
// open too, and the open's error is what comes back.
int CheckArchive(std::string_view baseName, std::string& failure) {
  const int error = OpenForSection(baseName, kAllSections, failure);
  CloseArchive();
  return error;
}

int ExtractSection(std::string_view baseName, std::string_view section, std::string_view destination,
                   std::string& failure) {
  if (const int error = OpenForSection(baseName, section, failure); error != 0) return error;
  while (NextEntry()) {
    // The first entry that fails ends the section; entries extracted before it are not removed
    // here.
    if (const int error = ExtractEntry(destination); error != 0) {
      ReportEntryCause(destination, error);
      CloseArchive();
      failure = kExtractFailure;
      return error;
    }
  }
  // Entries behind a damaged header or a failed read never came: the section is not all there.
  const int error = EndArchiveWalk();
  if (error != 0) failure = kExtractFailure;
  return error;
}

int InstallSectionQuiet(std::string_view label, std::string_view baseName, std::string_view section,
                        std::string_view destination) {
  ConsoleLine("Extracting: " + std::string(label));
  std::string failure;
  const int error = ExtractSection(baseName, section, destination, failure);
  if (error != 0) ConsoleLine(failure);
  return error;
}

// Call this after the TEXT section is extracted, which brings theme.ini; run earlier, it would
// find nothing to move and the file would stay in default/text/.
void MoveThemeSettings() {
  const std::string theme = InstallDirs.ThemeDir.Str();
  (void)MoveFile(theme + "default/text/theme.ini", theme + "default/theme.ini");
}

void CopyReleaseDocuments() {
  const std::string docs = InstallDirs.RootDir.Str() + "docs/";
  // The source names are relative, so they are looked up in the working directory at the time of
  // the call, while RootDir "/srv/bbs/" makes the target "/srv/bbs/docs/upgrade.txt". A failed
  // copy does not stop the next one.
  for (const std::string_view name : kReleaseDocuments) {
    (void)DuplicateFile(name, docs + std::string(name), true);
  }
}
