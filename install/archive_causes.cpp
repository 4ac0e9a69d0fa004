// The causes of the archive's failures on standard error.
#include "install/archive_causes.h"

#include <string>

#include "archive/install_archive.h"
#include "support/console.h"

namespace {

// The archive's own cause line: `damaged` in words for a fault of its bytes, else the system's reason.
void ReportArchiveCause(int error, std::string_view damaged) {
  if (error == kArchiveDamaged) {
    ReportCause(Archive().Path(), damaged);
  } else {
    ReportCause(Archive().Path(), error);
  }
}

}  // namespace

void ReportOpenCause(int error) { ReportArchiveCause(error, "not an install archive"); }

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

int EndArchiveWalk() {
  const int error = ArchiveWalkError();
  if (error != 0) ReportArchiveCause(error, "damaged archive");
  CloseArchive();
  return error;
}
