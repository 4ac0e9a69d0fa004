// The install archive's format: the layout of its two headers, their decoding, and which entry names
// may be written as files. The reader, the packer and the fuzz targets all go by this one file.
//
// An archive is an 11-byte archive header, then entries: each a 98-byte entry header followed by
// Size data bytes. Integers are little-endian; a String[N] field is a length byte and N bytes.
#pragma once

#include <cstdint>
#include <string_view>

// The five bytes both headers begin with: the length byte 4, "TAV" and 1A.
inline constexpr char kArchiveMagic[5] = {4, 'T', 'A', 'V', 26};
inline constexpr int kMagicSize = sizeof kArchiveMagic;

// The archive header: magic, Version (unsigned 16-bit), then four bytes that are not examined.
inline constexpr int kArchiveHeaderSize = 11;
inline constexpr int kVersionOffset = 5;
inline constexpr int kReservedOffset = 7;
inline constexpr std::uint16_t kArchiveVersion = 3;

// The entry header.
inline constexpr int kEntryHeaderSize = 98;
inline constexpr int kNameOffset = 5;         // FileName, String[80]
inline constexpr int kSizeOffset = 86;        // Size, signed 32-bit: the data bytes that follow
inline constexpr int kExecutableOffset = 90;  // byte: nonzero makes the written file executable
inline constexpr int kSectionOffset = 91;     // Section, String[6]
inline constexpr int kFileNameCapacity = 80;
inline constexpr int kSectionCapacity = 6;

// The selection that stands for every entry; no entry carries it as its section.
inline constexpr std::string_view kAllSections = "ALL";

struct ArchiveHeader {
  bool HasMagic = false;
  std::uint16_t Version = 0;
};

// Decodes the kArchiveHeaderSize bytes at `bytes`. An archive is readable when it has the magic
// and Version is kArchiveVersion.
ArchiveHeader DecodeArchiveHeader(const std::uint8_t* bytes);

// The fields of an entry header. The texts point into the decoded bytes. A damaged length byte
// above a field's capacity is kept as stored, and its text is cut to the capacity.
struct EntryHeader {
  bool HasMagic = false;  // without it the bytes are no entry header: the usable archive ends there
  std::string_view FileName;
  std::uint8_t NameLength = 0;
  std::int32_t Size = 0;  // negative only in a damaged archive
  std::uint8_t Executable = 0;
  std::string_view Section;
  std::uint8_t SectionLength = 0;
};

// Decodes the kEntryHeaderSize bytes at `bytes`.
EntryHeader DecodeEntryHeader(const std::uint8_t* bytes);

// Why a name cannot be written as a file into the destination directory, or empty when it can:
// the name is empty, "." or "..", longer than 80 bytes, or contains '/' or a control character (a
// byte below 32, NUL included, or 127).
std::string_view EntryNameProblem(std::string_view name);

// True when the header's name may be written: its length byte is within 80 and the name has no
// problem.
bool EntryNameIsSafe(const EntryHeader& header);
