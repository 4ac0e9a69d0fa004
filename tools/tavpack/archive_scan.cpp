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

std::uint32_t LittleEndian(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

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

  unsigned char header[kEntryHeaderSize];
  const ssize_t got = ReadFull(fd.Get(), header, kArchiveHeaderSize);
  if (got < 0) {
    scan.problems.push_back(path + ": cannot read: " + std::strerror(errno));
    return scan;
  }
  if (got < kArchiveHeaderSize) {
    scan.problems.push_back("shorter than the 11-byte archive header");
    return scan;
  }
  if (std::memcmp(header, kArchiveMagic, sizeof kArchiveMagic) != 0) {
    scan.problems.push_back("not an install archive (wrong magic)");
    return scan;
  }
  if (const std::uint32_t version = LittleEndian(header + 5, 2); version != kArchiveVersion) {
    scan.problems.push_back("archive version " + std::to_string(version) + ", not 3");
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
    if (::lseek(fd.Get(), offset, SEEK_SET) != offset || ReadFull(fd.Get(), header, kEntryHeaderSize) != kEntryHeaderSize) {
      scan.problems.push_back(path + ": cannot read: " + std::strerror(errno));
      break;
    }
    if (std::memcmp(header, kArchiveMagic, sizeof kArchiveMagic) != 0) {
      scan.problems.push_back("damaged entry header " + At(offset) + ": the " + std::to_string(left) +
                              " bytes from there on are never read");
      break;
    }
    ScannedEntry entry;
    entry.offset = offset;
    const unsigned char nameLength = header[5];
    entry.name.assign(reinterpret_cast<const char*>(header + 6), nameLength < kFileNameCapacity ? nameLength : kFileNameCapacity);
    entry.size = static_cast<std::int32_t>(LittleEndian(header + 86, 4));
    entry.executable = header[90] != 0;
    const unsigned char sectionLength = header[91];
    entry.section.assign(reinterpret_cast<const char*>(header + 92),
                         sectionLength < kSectionCapacity ? sectionLength : kSectionCapacity);

    const std::string what = "entry \"" + PrintableName(entry.name) + "\" " + At(offset);
    if (nameLength > kFileNameCapacity) {
      scan.problems.push_back(what + ": name length byte " + std::to_string(nameLength) + " exceeds 80");
    } else if (const std::string problem = EntryNameProblem(entry.name); !problem.empty()) {
      scan.problems.push_back(what + ": unsafe name: " + problem);
    }
    if (sectionLength > kSectionCapacity) {
      scan.problems.push_back(what + ": section length byte " + std::to_string(sectionLength) + " exceeds 6");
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
