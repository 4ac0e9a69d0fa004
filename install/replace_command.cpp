// install replace <dir>: refreshes the programs and the prompt file of an installation.
#include "install/replace_command.h"

#include <fcntl.h>
#include <string>

#include "archive/install_archive.h"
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

// The data directory recorded in the installation's tavrin.dat, or empty when the file is absent,
// too short, or names no existing directory.
std::string RecordedDataDir(const std::string& root) {
  UniqueFd fd(::open((root + "tavrin.dat").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) return {};
  std::uint8_t head[ConfigRecord::ReplaceHeadSize];
  if (ReadFull(fd.Get(), head, sizeof head) != static_cast<ssize_t>(sizeof head)) return {};
  const std::string dir(StringFieldText(head + ConfigRecord::DataDir, kDirCapacity));
  if (!IsDirectory(dir)) return {};
  // A directory recorded without its final separator still means that directory.
  return AddTrailingSeparator(dir);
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
    return 1;
  }

  const std::string dataDir = RecordedDataDir(root);
  if (const int error = OpenArchive(kArchiveBaseName, kAllSections); error != 0) {
    ConsoleLine("Unable to open install_data.tav");
    return 1;
  }
  bool failed = false;
  while (NextEntry()) {
    const std::string& name = CurrentEntry().FileName;
    std::string destination;
    if (name == kPromptFile) {
      destination = dataDir;
    } else if (IsExecutableName(name)) {
      destination = root;
    } else {
      SkipEntry();
      continue;
    }
    if (ExtractEntryListed("Replacing: ", destination) != 0) failed = true;
  }
  CloseArchive();
  ConsoleLine("");
  ConsoleLine("Operations complete");
  ConsoleLine("");
  return failed ? 1 : 0;
}
