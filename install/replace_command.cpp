// install replace <dir>: refreshes the programs and the prompt file of an installation.
#include "install/replace_command.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "archive/install_archive.h"
#include "install/archive_causes.h"
#include "install/data_files.h"
#include "install/install_dirs.h"
#include "install/install_steps.h"
#include "install/listed_extract.h"
#include "support/console.h"
#include "support/files.h"
#include "support/io.h"
#include "support/string_field.h"
#include "support/unique_fd.h"

// The package's programs, written into the installation's root directory.
constexpr std::string_view ExecutableNames[] = {
    "tavsrv", "tavbatch", "tavrin", "tavwatch", "tavconv", "tavmail", "tavpkt", "tavcomp", "taved",
};

namespace {

constexpr std::string_view kPromptFile = "prompts.dat";

// Where prompts.dat goes, or why it cannot go anywhere: the path and the reason for the cause line.
struct DataDirectory {
  std::string dir;  // empty when there is none
  std::string causePath;
  std::string reason;
};

// Why a path is not a directory, in the system's words.
std::string NotADirectory(const std::string& path) {
  struct stat st {};
  return std::string(ErrorReason(::stat(path.c_str(), &st) != 0 ? errno : ENOTDIR));
}

// The data directory recorded in the installation's tavrin.dat, read as the data file update reads
// it: its own regular file, not through a link, and never waited on.
DataDirectory RecordedDataDir(const std::string& root) {
  const std::string config = root + "tavrin.dat";
  UniqueFd fd;
  if (const int error = OpenRegularFile(config, ReadAccess::kOwnFileOnly, fd); error != 0) {
    return {"", config, std::string(ErrorReason(error))};
  }
  std::uint8_t head[ConfigRecord::ReplaceHeadSize];
  const ssize_t got = ReadFull(fd.Get(), head, sizeof head);
  if (got < 0) return {"", config, std::string(ErrorReason(errno))};
  if (got != static_cast<ssize_t>(sizeof head)) return {"", config, "too short to record a data directory"};
  const std::string dir(StringFieldText(head + ConfigRecord::DataDir, kDirCapacity));
  if (dir.empty()) return {"", config, "records no data directory"};
  if (!IsDirectory(dir)) return {"", dir, NotADirectory(dir)};
  // A directory recorded without its final separator still means that directory.
  return {AddTrailingSeparator(dir), "", ""};
}

bool IsExecutableName(std::string_view name) {
  for (const std::string_view program : ExecutableNames) {
    if (name == program) return true;
  }
  return false;
}

}  // namespace

int ReplaceCommand(std::string_view directory) {
  const std::string root = NormalizeDirPath(directory);
  ConsoleLine("");
  ConsoleLine("Searching \"" + root + "\" for files to replace...");
  ConsoleLine("");
  if (!IsDirectory(root)) {
    ConsoleLine("Directory does not exist");
    ReportCause(root, NotADirectory(root));
    return 1;
  }

  const DataDirectory data = RecordedDataDir(root);
  if (const int error = OpenArchive(kArchiveBaseName, kAllSections); error != 0) {
    ConsoleLine("Unable to open install_data.tav");
    ReportOpenCause(error);
    return 1;
  }
  bool failed = false;
  while (NextEntry()) {
    const std::string& name = CurrentEntry().FileName;
    if (name == kPromptFile && data.dir.empty()) {
      // Without the installation's data directory there is no right place for it; the working
      // directory is certainly a wrong one.
      RefuseEntryListed("Replacing: ", "");
      ReportCause(data.causePath, data.reason);
      failed = true;
      continue;
    }
    std::string destination;
    if (name == kPromptFile) {
      destination = data.dir;
    } else if (IsExecutableName(name)) {
      destination = root;
    } else {
      SkipEntry();
      continue;
    }
    if (ExtractEntryListed("Replacing: ", destination) != 0) failed = true;
  }
  // Only a walk that ends exactly at the end of the file has seen every entry.
  if (EndArchiveWalk() != 0) failed = true;
  ConsoleLine("");
  ConsoleLine("Operations complete");
  ConsoleLine("");
  return failed ? 1 : 0;
}
