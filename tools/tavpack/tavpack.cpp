// tavpack: packs directories into an install archive, lists an archive, verifies one.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "support/console.h"
#include "support/failure.h"
#include "tools/tavpack/archive_scan.h"
#include "tools/tavpack/archive_writer.h"
#include "tools/tavpack/pack_failure.h"
#include "tools/tavpack/tav_format.h"

namespace {

// Command line front end of the packer. main picks the command; Create turns its arguments into
// sources and hands them to Pack, while List and Verify both run ScanArchive and differ in what
// they print. Failures come back as values and end in Reported, which writes their cause lines and
// gives the exit status. Mistakes on the command line go through UsageError instead and give
// status 2.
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

// Writes the cause lines of the failures, once each, in order; the exit status they give.
int Reported(const std::vector<Failure>& failures) {
  std::fflush(stdout);  // what was listed comes before the causes
  for (const Failure& failure : failures) {
    const std::string line = PackCauseLine(failure);
    std::fputs(line.c_str(), stderr);
  }
  return failures.empty() ? kOk : kFailed;
}

// A Failure tests true when it holds an error, so an empty one gives status 0 and prints nothing.
int Reported(const Failure& failure) {
  if (!failure) return kOk;
  return Reported(std::vector<Failure>{failure});
}

struct PackSource {
  std::string section;
  std::string dir;  // without a trailing '/'
};

// The name is what the entry stores; the path is what gets opened and what failures mention.
struct PackFile {
  std::string name;
  std::string path;
  std::string section;
  bool executable = false;
};

// The names in `dir` but "." and "..", sorted in byte order.
Failure ListNames(const std::string& dir, std::vector<std::string>& names) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return Fail(errno, dir);
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call because the work in the loop body may change it.
  errno = 0;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  // Saved at once, since closedir may overwrite errno.
  const int readError = errno;
  ::closedir(handle);
  if (readError != 0) return Fail(readError, dir);
  // readdir gives no fixed order; sorting makes the entry order depend on the names alone. Byte
  // order puts "B" before "a".
  std::sort(names.begin(), names.end());
  return {};
}

// Appends the files directly in the source's directory, sorted by name. Fails on anything else
// there (kNotRegularFile), on a name the installer could not use (kUnusableName) and on a file too
// large for an entry (kEntryTooLarge), naming it.
Failure CollectFiles(const PackSource& source, std::vector<PackFile>& files) {
  std::vector<std::string> names;
  if (Failure f = ListNames(source.dir, names); f) return f;
  for (const std::string& name : names) {
    const std::string path = source.dir + "/" + name;
    struct stat st {};
    // stat follows links, as AddFile does when it opens the file: a link to a regular file is
    // packed as that file, and a dangling link fails here.
    if (::stat(path.c_str(), &st) != 0) return Fail(errno, path);
    if (!S_ISREG(st.st_mode)) return Fail(kNotRegularFile, path);
    if (const std::string_view problem = EntryNameProblem(name); !problem.empty()) {
      return Fail(kUnusableName, path, InParentheses(problem));
    }
    // AddFile checks the size again from the file it has opened, because the file may have grown
    // since this look.
    if (st.st_size > kMaxEntrySize) return Fail(kEntryTooLarge, path);
    // 0111 covers the execute bits of owner, group and others. Mode 0654 has only the group's, and
    // 0654 & 0111 = 0010 is enough.
    files.push_back({name, path, source.section, (st.st_mode & 0111) != 0});
  }
  return {};
}

// Packs the files of the sources into a new archive at `out`, which appears only when complete.
Failure Pack(const std::string& out, const std::vector<PackSource>& sources) {
  std::vector<PackFile> files;
  // The directories are read before the writer starts, so a bad file in the last one is reported
  // before any output is made. The archive being written also cannot turn up in the list when it
  // goes into one of these directories.
  for (const PackSource& source : sources) {
    if (Failure f = CollectFiles(source, files); f) return f;
  }
  ArchiveWriter writer;
  if (Failure f = writer.Create(out); f) return f;
  for (const PackFile& file : files) {
    if (Failure f = writer.AddFile(file.name, file.section, file.executable, file.path); f) return f;
  }
  return writer.Finish();
}

// The first argument is the output and the rest are sources. The arguments are checked in full
// before the disk is touched.
int Create(const std::vector<std::string_view>& args) {
  if (args.size() < 2) return UsageError("create needs an output file and at least one SECTION=DIR");
  std::vector<PackSource> sources;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // The first equals sign splits the argument, so DATA=/srv/a=b gives section DATA and directory
    // /srv/a=b.
    const std::size_t equals = args[i].find('=');
    if (equals == std::string_view::npos) return UsageError("expected SECTION=DIR, got '" + std::string(args[i]) + "'");
    PackSource source{std::string(args[i].substr(0, equals)), std::string(args[i].substr(equals + 1))};
    if (const std::string problem = SectionNameProblem(source.section); !problem.empty()) {
      return UsageError("'" + std::string(args[i]) + "': " + problem);
    }
    // An empty directory is refused rather than taken as the current one. The trimming below turns
    // "art//" into "art" but keeps a lone "/", which would otherwise become empty.
    if (source.dir.empty()) return UsageError("'" + std::string(args[i]) + "': no directory");
    while (source.dir.size() > 1 && source.dir.back() == '/') source.dir.pop_back();
    sources.push_back(std::move(source));
  }
  return Reported(Pack(std::string(args[0]), sources));
}

// Entries found before a fault are still printed, then the causes follow and the status is 1.
int List(const std::string& path) {
  const ArchiveScan scan = ScanArchive(path);
  for (const ScannedEntry& entry : scan.entries) {
    // Ten columns hold the largest size, 2147483647. Names and sections come from the archive and
    // may contain control bytes, hence VisibleText.
    std::printf("%-6s %c %10d %s\n", VisibleText(entry.section).c_str(), entry.executable ? 'x' : '-', entry.size,
                VisibleText(entry.name).c_str());
  }
  return Reported(scan.problems);
}

int Verify(const std::string& path) {
  const ArchiveScan scan = ScanArchive(path);
  // The summary appears only when there are no problems; otherwise the cause lines are the whole
  // output.
  if (scan.problems.empty()) {
    std::printf("%s: %zu entries, %lld data bytes, no faults\n", path.c_str(), scan.entries.size(),
                static_cast<long long>(scan.dataBytes));
  }
  return Reported(scan.problems);
}

}  // namespace

int main(int argc, char** argv) {
  // The views point into argv, which lasts for the whole run, so they can be passed on without
  // copying.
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
