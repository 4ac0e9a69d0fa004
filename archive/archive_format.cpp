// The install archive's format: decoding its headers, and the rule for names that may be written.
#include "archive/archive_format.h"

#include <cstring>

#include "support/string_field.h"

namespace {

// Folds from the last byte down, so the first byte ends lowest: 2C 01 with count 2 gives 1, then 1
// * 256 + 44 = 300. A count above 4 would shift the high bytes out.
std::uint32_t LittleEndian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

bool HasMagic(const std::uint8_t* bytes) { return std::memcmp(bytes, kArchiveMagic, kMagicSize) == 0; }

}  // namespace

ArchiveHeader DecodeArchiveHeader(const std::uint8_t* bytes) {
  ArchiveHeader header;
  header.HasMagic = HasMagic(bytes);
  header.Version = static_cast<std::uint16_t>(LittleEndian(bytes + kVersionOffset, 2));
  return header;
}

EntryHeader DecodeEntryHeader(const std::uint8_t* bytes) {
  EntryHeader header;
  header.HasMagic = HasMagic(bytes);
  header.FileName = StringFieldText(bytes + kNameOffset, kFileNameCapacity);
  // The raw length is kept because the text alone hides damage: a stored 200 yields an 80-byte
  // name that looks whole.
  header.NameLength = bytes[kNameOffset];
  // The cast lets the top bit act as a sign, so FF FF FF FF becomes -1, which the walk treats as
  // damage.
  header.Size = static_cast<std::int32_t>(LittleEndian(bytes + kSizeOffset, 4));
  header.Executable = bytes[kExecutableOffset];
  header.Section = StringFieldText(bytes + kSectionOffset, kSectionCapacity);
  header.SectionLength = bytes[kSectionOffset];
  return header;
}

// The results are string literals, so they stay valid after the name's bytes are gone.
std::string_view EntryNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name == ".") return "\".\" is not a file name";
  if (name == "..") return "\"..\" is not a file name";
  if (name.size() > static_cast<std::size_t>(kFileNameCapacity)) return "the name is longer than 80 bytes";
  if (name.find('/') != std::string_view::npos) return "the name contains '/'";
  // A control byte has no place in a file name, and shown on a terminal it could drive it.
  for (const char c : name) {
    // Where char is signed, bytes from 128 up would compare as below 32 and UTF-8 names would be
    // refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return "the name contains a control character";
  }
  return {};
}

bool EntryNameIsSafe(const EntryHeader& header) {
  return header.NameLength <= kFileNameCapacity && EntryNameProblem(header.FileName).empty();
}
