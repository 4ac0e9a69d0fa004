// Walks a whole install archive for the packer's list and verify commands, noting every fault.
#include "tools/tavpack/archive_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/io.h"
#include "support/unique_fd.h"
#include "tools/tavpack/tav_format.h"

namespace {

std::string At(std::int64_t offset) { return "at offset " + std::to_string(offset); }

}  // namespace

std::string PrintableName(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

ArchiveScan ScanArchive(const std::string& path) {
  ArchiveScan scan;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
    scan.problems.push_back(path + ": cannot open: " + std::strerror(errno));
    return scan;
  }
  if (!S_ISREG(st.st_mode)) {
    scan.problems.push_back(path + ": not a regular file");
    return scan;
  }
  const std::int64_t fileSize = st.st_size;

  std::uint8_t bytes[kEntryHeaderSize];
  const ssize_t got = ReadFull(fd.Get(), bytes, kArchiveHeaderSize);
  if (got < 0) {
    scan.problems.push_back(path + ": cannot read: " + std::strerror(errno));
    return scan;
  }
  if (got < kArchiveHeaderSize) {
    scan.problems.push_back("shorter than the 11-byte archive header");
    return scan;
  }
  const ArchiveHeader archiveHeader = DecodeArchiveHeader(bytes);
  if (!archiveHeader.HasMagic) {
    scan.problems.push_back("not an install archive (wrong magic)");
    return scan;
  }
  if (archiveHeader.Version != kArchiveVersion) {
    scan.problems.push_back("archive version " + std::to_string(archiveHeader.Version) + ", not 3");
    return scan;
  }
  scan.opened = true;

  for (std::int64_t offset = kArchiveHeaderSize; offset < fileSize;) {
    const std::int64_t left = fileSize - offset;
    if (left < kEntryHeaderSize) {
      scan.problems.push_back(std::to_string(left) + " bytes after the last whole entry, " + At(offset) +
                              " (a truncated entry header)");
      break;
    }
    if (::lseek(fd.Get(), offset, SEEK_SET) != offset ||
        ReadFull(fd.Get(), bytes, kEntryHeaderSize) != kEntryHeaderSize) {
      scan.problems.push_back(path + ": cannot read: " + std::strerror(errno));
      break;
    }
    const EntryHeader header = DecodeEntryHeader(bytes);
    if (!header.HasMagic) {
      scan.problems.push_back("damaged entry header " + At(offset) + ": the " + std::to_string(left) +
                              " bytes from there on are never read");
      break;
    }
    ScannedEntry entry;
    entry.offset = offset;
    entry.name = std::string(header.FileName);
    entry.size = header.Size;
    entry.executable = header.Executable != 0;
    entry.section = std::string(header.Section);

    const std::string what = "entry \"" + PrintableName(entry.name) + "\" " + At(offset);
    if (header.NameLength > kFileNameCapacity) {
      scan.problems.push_back(what + ": name length byte " + std::to_string(header.NameLength) + " exceeds 80");
    } else if (const std::string_view problem = EntryNameProblem(entry.name); !problem.empty()) {
      scan.problems.push_back(what + ": unsafe name: " + std::string(problem));
    }
    if (header.SectionLength > kSectionCapacity) {
      scan.problems.push_back(what + ": section length byte " + std::to_string(header.SectionLength) + " exceeds 6");
    }
    if (entry.size < 0) {
      scan.problems.push_back(what + ": negative size " + std::to_string(entry.size));
      break;
    }
    const std::int64_t present = left - kEntryHeaderSize;
    if (entry.size > present) {
      scan.problems.push_back(what + ": data truncated (" + std::to_string(entry.size) + " bytes declared, " +
                              std::to_string(present) + " present)");
      break;
    }
    scan.dataBytes += entry.size;
    offset += kEntryHeaderSize + entry.size;
    scan.entries.push_back(std::move(entry));
  }
  return scan;
}
