// The causes of the archive's failures on standard error.
#include "install/archive_causes.h"

#include <string>

#include "archive/install_archive.h"
#include "support/console.h"

void ReportOpenCause(int error) {
  if (error == kArchiveDamaged) {
    ReportCause(Archive().Path(), std::string_view("not an install archive"));
  } else {
    ReportCause(Archive().Path(), error);
  }
}

void ReportEntryCause(std::string_view destination, int error) {
  const ArchiveEntry& entry = CurrentEntry();
  const std::string path = std::string(destination) + entry.FileName;
  if (error != kArchiveDamaged) {
    ReportCause(path, error);
    return;
  }
  const std::string_view problem = EntryNameProblem(entry.FileName);
  if (!entry.NameIsSafe && !problem.empty()) {
    ReportCause(path, "unsafe name, not written (" + std::string(problem) + ")");
  } else {
    ReportCause(path, std::string_view("damaged archive entry"));
  }
}

void ReportWalkCause(int error) {
  if (error == kArchiveDamaged) {
    ReportCause(Archive().Path(), std::string_view("damaged archive"));
  } else {
    ReportCause(Archive().Path(), error);
  }
}
