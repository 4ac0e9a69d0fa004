// Runs a fuzz target over saved inputs without libFuzzer, so that any compiler builds it and the test
// command replays the seed corpus: each file named on the command line, and each file in a named
// directory (in name order), goes once through LLVMFuzzerTestOneInput. A broken promise traps there
// and ends the run; a file that cannot be read ends it with status 1.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/io.h"
#include "support/unique_fd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Defined by the targets that need a set-up; absent from the others.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The files a command-line argument stands for: a directory's files in name order, or the file itself.
std::vector<std::string> InputsOf(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return {path};
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.push_back(path + "/" + entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool ReadInput(const std::string& path, std::string& bytes) {
  UniqueFd fd;
  if (OpenRegularFile(path, ReadAccess::kFollowLinks, fd)) return false;
  bytes.clear();
  return ReadToEnd(fd.Get(), [&](const char* data, std::size_t count) {
           bytes.append(data, count);
           return 0;
         }) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const std::string& input : InputsOf(argv[i])) {
      std::string bytes;
      if (!ReadInput(input, bytes)) {
        std::fprintf(stderr, "%s: cannot read\n", input.c_str());
        return 1;
      }
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  std::printf("%d inputs replayed\n", replayed);
  return replayed > 0 ? 0 : 1;
}
