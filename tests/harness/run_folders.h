// The run folders an installer run leaves in ROOT/backup/, as the tests look at them.
#pragma once

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <string>
#include <vector>

#include "tests/harness/temp_dir.h"

// The run folders below root/backup/ (20261215-143000, 20261215-143000-02), the oldest first.
inline std::vector<std::string> RunFolderNames(const std::string& root) {
  std::vector<std::string> runs;
  DIR* dir = ::opendir((root + "/backup").c_str());
  if (dir == nullptr) return runs;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() >= 15 && std::isdigit(static_cast<unsigned char>(name[0])) != 0 && name[8] == '-') {
      runs.push_back(name);
    }
  }
  ::closedir(dir);
  std::sort(runs.begin(), runs.end());
  return runs;
}

// The text of the journal of the run folder `run` below root/backup/.
inline std::string JournalText(const std::string& root, const std::string& run) {
  return ReadFileOrFail(root + "/backup/" + run + "/journal");
}

// How the run's journal says it ended: "done", "undone", "rolled back"; empty while unended.
inline std::string JournalEnd(const std::string& root, const std::string& run) {
  const std::string text = JournalText(root, run);
  const std::size_t at = text.rfind("\nend\t");
  if (at == std::string::npos) return {};
  const std::size_t stop = text.find('\n', at + 5);
  return text.substr(at + 5, stop == std::string::npos ? std::string::npos : stop - at - 5);
}
