// Encoding of the install archive's headers for the packer, including deliberately damaged ones. The
// layout and the rule for entry names are the reader's own (archive/archive_format.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive_format.h"

// The five magic bytes as a string.
inline std::string MagicBytes() { return std::string(kArchiveMagic, kMagicSize); }

// The largest entry the format can hold: Size is a signed 32-bit number.
inline constexpr std::int64_t kMaxEntrySize = 0x7fffffff;

// The fields of an entry header as they will be stored. Every field may hold a value a valid archive
// never has, so that tests can write damaged archives.
struct EntryHeaderFields {
  std::string name{};  // at most its first 80 bytes are stored
  std::int32_t size = 0;
  std::uint8_t executable = 0;
  std::string section{};             // at most its first 6 bytes are stored
  int nameLength = -1;               // the stored length byte (0-255); -1 stores the name's own length
  int sectionLength = -1;            // likewise for the section
  std::string magic = MagicBytes();  // the first five bytes, padded or cut to five
};

// The 11-byte archive header.
std::string EncodeArchiveHeader(std::uint16_t version = kArchiveVersion, std::string_view magic = MagicBytes(),
                                std::uint32_t reserved = 0);
// The 98-byte entry header.
std::string EncodeEntryHeader(const EntryHeaderFields& fields);

// Why a text cannot name a section, or empty when it can: empty, more than 6 bytes, or "ALL", which
// stands for every section when the installer selects.
std::string SectionNameProblem(std::string_view section);
