// Walks a whole install archive for the packer's list and verify commands, noting every fault.
#include "tools/tavpack/archive_scan.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/io.h"
#include "support/unique_fd.h"
#include "tools/tavpack/pack_failure.h"
#include "tools/tavpack/tav_format.h"

namespace {

// Checks an archive by hopping from one entry header to the next, using the size each header
// declares, and never reads the data between them. ScanArchive first settles that the file is an
// archive of the expected version, then adds whole entries and problems to one result as it goes.
// A fault in a name or section is noted and the walk goes on, because the size still leads to the
// next header.
std::string At(std::int64_t offset) { return "at offset " + std::to_string(offset); }

}  // namespace

ArchiveScan ScanArchive(const std::string& path) {
  ArchiveScan scan;
  // The path is filled in here, so callers pass only the code and the detail.
  const auto problem = [&](int code, std::string detail = {}) {
    scan.problems.push_back(Fail(code, path, std::move(detail)));
  };
  UniqueFd fd;
  struct stat st {};
  if (Failure f = OpenRegularFile(path, ReadAccess::kFollowLinks, fd, &st); f) {
    scan.problems.push_back(f);
    return scan;
  }
  const std::int64_t fileSize = st.st_size;

  // One buffer serves both kinds of header; it has the size of the larger, the 98-byte entry
  // header.
  std::uint8_t bytes[kEntryHeaderSize];
  const ssize_t got = ReadFull(fd.Get(), bytes, kArchiveHeaderSize);
  if (got < 0) {
    problem(errno);
    return scan;
  }
  if (got < kArchiveHeaderSize) {
    problem(kNotAnArchive, "(shorter than the 11-byte archive header)");
    return scan;
  }
  const ArchiveHeader archiveHeader = DecodeArchiveHeader(bytes);
  if (!archiveHeader.HasMagic) {
    problem(kNotAnArchive, "(wrong magic)");
    return scan;
  }
  if (archiveHeader.Version != kArchiveVersion) {
    problem(kNotAnArchive, InParentheses("version " + std::to_string(archiveHeader.Version) + ", not 3"));
    return scan;
  }

  // An entry at offset 11 with 5 data bytes puts the next header at 11 + 98 + 5 = 114. A file of
  // exactly that length ends the loop without a problem, and so does one holding only the archive
  // header.
  for (std::int64_t offset = kArchiveHeaderSize; offset < fileSize;) {
    const std::int64_t left = fileSize - offset;
    if (left < kEntryHeaderSize) {
      problem(kArchiveDamaged, InParentheses(std::to_string(left) + " bytes after the last whole entry, " + At(offset) +
                                             ": a truncated entry header"));
      break;
    }
    const ssize_t read = ReadFullAt(fd.Get(), bytes, kEntryHeaderSize, offset);
    if (read < 0) {
      problem(errno);
      break;
    }
    if (read != kEntryHeaderSize) {  // the file shrank since it was opened
      problem(kArchiveDamaged, InParentheses("the archive ends inside the entry header " + At(offset)));
      break;
    }
    const EntryHeader header = DecodeEntryHeader(bytes);
    if (!header.HasMagic) {
      problem(kArchiveDamaged, InParentheses("damaged entry header " + At(offset) + ": the " + std::to_string(left) +
                                             " bytes from there on are never read"));
      break;
    }
    ScannedEntry entry;
    entry.offset = offset;
    entry.name = std::string(header.FileName);
    entry.size = header.Size;
    entry.executable = header.Executable != 0;
    entry.section = std::string(header.Section);

    // Each problem of an entry names it: "\"name\" at offset 11 (why)".
    const std::string which = "\"" + entry.name + "\" " + At(offset) + " ";
    // An overlong length byte is reported alone; the cut name is not judged as well, which would
    // give two problems for one cause.
    if (header.NameLength > kFileNameCapacity) {
      problem(kEntryDamaged,
              which + InParentheses("name length byte " + std::to_string(header.NameLength) + " exceeds 80"));
    } else if (const std::string_view why = EntryNameProblem(entry.name); !why.empty()) {
      problem(kUnusableName, which + InParentheses(why));
    }
    if (header.SectionLength > kSectionCapacity) {
      problem(kEntryDamaged,
              which + InParentheses("section length byte " + std::to_string(header.SectionLength) + " exceeds 6"));
    }
    // This must come before the offset is advanced: a size of -98 would lead back to the same
    // header and the loop would never end.
    if (entry.size < 0) {
      problem(kEntryDamaged, which + InParentheses("negative size " + std::to_string(entry.size)));
      break;
    }
    // At least one whole header is left here, so this cannot be negative. With 150 bytes left, 52
    // can be data, and a declared size of 60 is truncated.
    const std::int64_t present = left - kEntryHeaderSize;
    if (entry.size > present) {
      problem(kEntryDamaged, which + InParentheses("data truncated: " + std::to_string(entry.size) +
                                                   " bytes declared, " + std::to_string(present) + " present"));
      break;
    }
    scan.dataBytes += entry.size;
    offset += kEntryHeaderSize + entry.size;
    // Entries with a bad name or section get here too, so a listed entry is not necessarily a
    // sound one.
    scan.entries.push_back(std::move(entry));
  }
  return scan;
}
