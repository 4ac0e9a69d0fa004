// tavpack: packs directories into an install archive, lists an archive, verifies one.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "tools/tavpack/archive_scan.h"
#include "tools/tavpack/archive_writer.h"
#include "tools/tavpack/tav_format.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kHelp =
    "Usage: tavpack create OUT.tav SECTION=DIR [SECTION=DIR ...]\n"
    "       tavpack list ARCHIVE\n"
    "       tavpack verify ARCHIVE\n"
    "\n"
    "create  packs the files of each DIR into section SECTION of a new install archive, the\n"
    "        sections in the order given, the files of each in byte order of their names. A file\n"
    "        with any execute bit is marked executable. Refuses section names over 6 bytes, file\n"
    "        names over 80 bytes or unsafe ones, files over 2 GiB - 1 bytes, and anything in DIR\n"
    "        that is not a regular file. OUT.tav appears only when it is complete.\n"
    "list    prints one line per entry: section, x when executable (- otherwise), size, name.\n"
    "verify  walks the whole archive and reports truncated or damaged data, negative sizes,\n"
    "        unsafe names and bytes after the last whole entry.\n"
    "\n"
    "Exit status: 0 success, 1 failure or a damaged archive, 2 a wrong command line.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "tavpack: %s\nTry 'tavpack --help'.\n", message.c_str());
  return kUsage;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "tavpack: %s\n", message.c_str());
  return kFailed;
}

struct PackFile {
  std::string name;
  std::string path;
  std::string section;
  bool executable = false;
};

// The regular files directly in `dir`, sorted by name; false with a message for anything else.
bool CollectFiles(const std::string& section, const std::string& dir, std::vector<PackFile>& files,
                  std::string& error) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) {
    error = dir + ": cannot open the directory: " + std::strerror(errno);
    return false;
  }
  std::vector<PackFile> found;
  errno = 0;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    found.push_back({name, dir + "/" + name, section, false});
  }
  const int readError = errno;
  ::closedir(handle);
  if (readError != 0) {
    error = dir + ": cannot read the directory: " + std::strerror(readError);
    return false;
  }
  std::sort(found.begin(), found.end(), [](const PackFile& a, const PackFile& b) { return a.name < b.name; });
  for (PackFile& file : found) {
    struct stat st {};
    if (::stat(file.path.c_str(), &st) != 0) {
      error = file.path + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      error = file.path + ": not a regular file";
      return false;
    }
    if (const std::string_view problem = EntryNameProblem(file.name); !problem.empty()) {
      error = PrintableName(file.path) + ": " + std::string(problem);
      return false;
    }
    if (st.st_size > kMaxEntrySize) {
      error = file.path + ": larger than 2 GiB - 1 bytes";
      return false;
    }
    file.executable = (st.st_mode & 0111) != 0;
    files.push_back(std::move(file));
  }
  return true;
}

int Create(const std::vector<std::string_view>& args) {
  if (args.size() < 2) return UsageError("create needs an output file and at least one SECTION=DIR");
  const std::string out(args[0]);
  std::vector<PackFile> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::size_t equals = args[i].find('=');
    if (equals == std::string_view::npos) return UsageError("expected SECTION=DIR, got '" + std::string(args[i]) + "'");
    const std::string section(args[i].substr(0, equals));
    std::string dir(args[i].substr(equals + 1));
    if (const std::string problem = SectionNameProblem(section); !problem.empty()) {
      return UsageError("'" + std::string(args[i]) + "': " + problem);
    }
    if (dir.empty()) return UsageError("'" + std::string(args[i]) + "': no directory");
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string error;
    if (!CollectFiles(section, dir, files, error)) return Failure(error);
  }

  ArchiveWriter writer;
  std::string error;
  if (!writer.Create(out, error)) return Failure(error);
  for (const PackFile& file : files) {
    if (!writer.AddFile(file.name, file.section, file.executable, file.path, error)) return Failure(error);
  }
  if (!writer.Finish(error)) return Failure(error);
  return kOk;
}

int List(const std::string& path) {
  const ArchiveScan scan = ScanArchive(path);
  for (const ScannedEntry& entry : scan.entries) {
    std::printf("%-6s %c %10d %s\n", PrintableName(entry.section).c_str(), entry.executable ? 'x' : '-', entry.size,
                PrintableName(entry.name).c_str());
  }
  std::fflush(stdout);
  for (const std::string& problem : scan.problems)
    std::fprintf(stderr, "tavpack: %s: %s\n", path.c_str(), problem.c_str());
  return scan.problems.empty() ? kOk : kFailed;
}

int Verify(const std::string& path) {
  const ArchiveScan scan = ScanArchive(path);
  for (const std::string& problem : scan.problems)
    std::fprintf(stderr, "tavpack: %s: %s\n", path.c_str(), problem.c_str());
  if (!scan.problems.empty()) return kFailed;
  std::printf("%s: %zu entries, %lld data bytes, no faults\n", path.c_str(), scan.entries.size(),
              static_cast<long long>(scan.dataBytes));
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given");
  const std::string_view command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (command == "create") return Create(rest);
  if (command == "list" || command == "verify") {
    if (rest.size() != 1) return UsageError(std::string(command) + " takes exactly one archive");
    return command == "list" ? List(std::string(rest[0])) : Verify(std::string(rest[0]));
  }
  return UsageError("unknown command '" + std::string(command) + "'");
}
