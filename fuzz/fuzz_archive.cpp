// Fuzzes the archive reader: open, walk, extract and skip into a scratch directory, and checks that
// it delivers the entries a walk over the same bytes with the format's decoder finds, that nothing
// with an unsafe name is written, and that nothing is ever written outside it or left half-done.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive/archive_format.h"
#include "archive/install_archive.h"
#include "support/io.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_archive: %s\n", what.c_str());
  std::abort();
}

// root/ holds only work/; work/ holds only install_data.tav and out/, the extraction directory.
struct Scratch {
  std::string root, work, out;
  Scratch() {
    char pattern[] = "/tmp/fuzz_archive-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) Fail("mkdtemp");
    root = pattern;
    work = root + "/work/";
    out = work + "out/";
    if (::mkdir(work.c_str(), 0755) != 0 || ::mkdir(out.c_str(), 0755) != 0) Fail("mkdir");
  }
  ~Scratch() {
    ::unlink((work + "install_data.tav").c_str());
    ::rmdir(out.c_str());
    ::rmdir(work.c_str());
    ::rmdir(root.c_str());
  }
};

Scratch& Dirs() {
  static Scratch scratch;
  return scratch;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) Fail("opendir " + dir);
  while (const dirent* e = ::readdir(handle)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(handle);
  return names;
}

void ExpectOnly(const std::string& dir, const std::vector<std::string>& allowed) {
  for (const std::string& name : Names(dir)) {
    bool ok = false;
    for (const std::string& a : allowed) ok = ok || name == a;
    if (!ok) Fail("unexpected file " + dir + name);
  }
}

std::int64_t SizeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) Fail("not a regular file: " + path);
  return st.st_size;
}

struct ExpectedEntry {
  std::string name;
  std::int32_t size;
  bool writable;  // the name may be written: length byte within 80, no problem with the name
};

// The entries of the selection in the archive's bytes, walked header by header: each next header
// stands behind the previous entry's data (right behind its header for a negative size); the walk
// ends at a header cut short or without the magic, and at a negative size it would have to skip.
// `clean` tells whether it ends exactly at the end of the bytes without a negative size on the way.
bool ExpectedWalk(const std::uint8_t* data, std::size_t size, std::string_view selection,
                  std::vector<ExpectedEntry>& entries, bool& clean) {
  clean = false;
  if (size < kArchiveHeaderSize) return false;
  const ArchiveHeader archive = DecodeArchiveHeader(data);
  if (!archive.HasMagic || archive.Version != kArchiveVersion) return false;
  std::size_t at = kArchiveHeaderSize;
  bool negative = false;
  for (;;) {
    if (at == size) {
      clean = !negative;
      break;
    }
    if (at > size || size - at < kEntryHeaderSize) break;
    const EntryHeader header = DecodeEntryHeader(data + at);
    if (!header.HasMagic) break;
    at += kEntryHeaderSize;
    negative = negative || header.Size < 0;
    const bool selected =
        selection == kAllSections || (header.SectionLength <= kSectionCapacity && header.Section == selection);
    if (selected) {
      const bool writable = header.NameLength <= kFileNameCapacity && EntryNameProblem(header.FileName).empty();
      entries.push_back({std::string(header.FileName), header.Size, writable});
    } else if (header.Size < 0) {
      break;
    }
    if (header.Size > 0) at += static_cast<std::size_t>(header.Size);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Scratch& dirs = Dirs();
  const std::string archive = dirs.work + "install_data.tav";
  {
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !WriteAll(fd, data, size) || ::close(fd) != 0) Fail("cannot write the archive");
  }

  static const char* const kSelections[] = {"ALL", "ROOT", "DATA", ""};
  InstallArchive reader;
  FileWrites writes;
  using Method = InstallArchive::CopyMethod;
  static const Method kMethods[] = {Method::kSplice, Method::kCopyFileRange, Method::kBuffered};
  reader.SetCopyMethod(kMethods[size % 3]);
  const char* const selection = kSelections[(size >> 1) % 4];
  std::vector<ExpectedEntry> expected;
  bool clean = false;
  const bool opens = ExpectedWalk(data, size, selection, expected, clean);
  std::vector<std::string> written;
  if (!reader.Open(dirs.work + "install_data.tav") != opens) Fail("the archive header was misjudged");
  if (reader.IsOpen()) {
    Directory out;
    if (OpenNamedDir(dirs.out, out)) Fail("cannot open the output directory");
    ArchiveWalk walk(reader, selection);
    std::size_t turn = 0;
    while (walk.Next()) {
      const ArchiveEntry entry = walk.Entry();
      if (turn >= expected.size()) Fail("an entry beyond the end of the walk");
      const ExpectedEntry& want = expected[turn++];
      if (entry.FileName != want.name || entry.Size != want.size) Fail("an entry other than the walk's");
      // Extract most entries, skip some, and leave some unconsumed, varying with the input.
      switch ((turn + static_cast<unsigned>(entry.Size) + entry.FileName.size()) % 4) {
        case 1:
          walk.Skip();
          break;
        case 2:
          break;
        default:
          if (!walk.Extract(out, writes)) {
            if (!want.writable || entry.Size < 0) Fail("an unsafe entry was written");
            if (SizeOf(dirs.out + entry.FileName) != entry.Size) Fail("wrong size for " + entry.FileName);
            written.push_back(entry.FileName);
          } else if (want.writable && entry.Size >= 0 && SizeOf(dirs.out + entry.FileName) >= 0) {
            // Only an earlier complete extraction of the same name may stand there.
            bool earlier = false;
            for (const std::string& w : written) earlier = earlier || w == entry.FileName;
            if (!earlier) Fail("a failed extraction left " + entry.FileName);
          }
      }
    }
    if (turn != expected.size()) Fail("the walk ended early");
    // No read fails here: the walk's end is either the archive's exact end or damage.
    if (walk.Finish().code != (clean ? 0 : kArchiveDamaged)) Fail("the walk's end was misjudged");
    reader.Close();
  }
  if (reader.IsOpen()) Fail("the reader stayed open");

  ExpectOnly(dirs.root + "/", {"work"});
  ExpectOnly(dirs.work, {"install_data.tav", "out"});
  ExpectOnly(dirs.out, written);
  for (const std::string& name : Names(dirs.out)) {
    if (::unlink((dirs.out + name).c_str()) != 0) Fail("cannot remove " + name);
  }
  return 0;
}
