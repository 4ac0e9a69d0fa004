// The install steps both install runs perform: six archive sections into their directories, the
// theme settings move and the release document copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "install/install_dirs.h"

// Every install step reads this archive (base name; the file is install_data.tav).
inline constexpr std::string_view kArchiveBaseName = "install_data";

// Where a section's files go, in terms of InstallDirs.
enum class StepDestination { Root, Data, ThemeText, ThemeMenus, ThemeScripts, Docs };

struct InstallStep {
  std::string_view Section;
  StepDestination Destination;
  std::string_view Label;           // the full-screen progress line's label
  std::uint8_t Row;                 // and its row
  std::string_view AutomatedLabel;  // the automated install's "Extracting: " line
};

inline constexpr InstallStep kInstallSteps[] = {
    {"ROOT", StepDestination::Root, "Installing root files", 14, "Root files"},
    {"DATA", StepDestination::Data, "Installing data files", 15, "Data files"},
    {"TEXT", StepDestination::ThemeText, "Installing display files", 16, "Display files"},
    {"MENUS", StepDestination::ThemeMenus, "Installing menu files", 17, "Menu files"},
    {"SCRIPT", StepDestination::ThemeScripts, "Installing script files", 18, "Script files"},
    {"DOCS", StepDestination::Docs, "Installing documentation", 19, "Documentation"},
};

// The progress lines around the sections: directories before them, the data files after them
// (over the documentation line).
inline constexpr std::string_view kCreatingDirsLabel = "Creating directories";
inline constexpr std::uint8_t kCreatingDirsRow = 13;
inline constexpr std::string_view kUpdatingDataLabel = "Updating data files";
inline constexpr std::uint8_t kUpdatingDataRow = 19;

// The directory a step's section goes to, from the current InstallDirs.
std::string StepDirectory(StepDestination destination);

// The full-screen progress line's text for a label: a check mark in brackets, the label, dots.
std::string ProgressText(std::string_view label);

// Extracts every entry of the section into the destination, opening and closing the archive. The
// section is complete only when the walk read the archive to its exact end: a damaged archive or a
// read error fails like an entry that could not be written. 0, or the error number of the failed
// open, extraction or walk (as the archive reader returns it) with the message for the operator in
// `failure` ("Unable to find install_data.tav" or "Unable to extract file (disk full or access
// denied?)") and the cause on standard error; the archive is closed either way.
[[nodiscard]] int ExtractSection(std::string_view baseName, std::string_view section, std::string_view destination,
                                 std::string& failure);

// Opens the archive and closes it again, so that an install can stop before it creates anything.
// 0, or the open's error number with "Unable to find install_data.tav" in `failure` and the cause on
// standard error.
[[nodiscard]] int CheckArchive(std::string_view baseName, std::string& failure);

// The directory tree and the six sections, as both install runs place them: CreateDirectories, then
// installSection(step) for each step of kInstallSteps in table order, which returns an error number.
// The first failure ends it: a directory's message and error number go to showFailure(message,
// error) (a failed section shows its own). 0, or the error number of the failure.
template <typename ShowFailure, typename InstallSection>
int CreateTreeAndInstallSections(bool automated, ShowFailure showFailure, InstallSection installSection) {
  std::string failure;
  if (const int error = CreateDirectories(automated, failure); error != 0) {
    showFailure(failure, error);
    return error;
  }
  for (const InstallStep& step : kInstallSteps) {
    if (const int error = installSection(step); error != 0) return error;
  }
  return 0;
}

// The automated install's step: prints "Extracting: " and the label, extracts the section, and on
// failure prints the message. 0, or the error number of the failure.
[[nodiscard]] int InstallSectionQuiet(std::string_view label, std::string_view baseName, std::string_view section,
                                      std::string_view destination);

// Moves theme.ini from the default theme's text directory up into the default theme directory;
// a missing file is no error and nothing is reported.
void MoveThemeSettings();

// The release documents, copied from the working directory into RootDir/docs/ in this order.
inline constexpr std::string_view kReleaseDocuments[] = {"whatsnew.txt", "upgrade.txt", "unix.install.txt"};

// Copies each release document into RootDir/docs/ with its time kept; absent ones are skipped.
void CopyReleaseDocuments();
