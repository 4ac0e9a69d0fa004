// Encoding of the install archive's headers for the packer, including deliberately damaged ones.
#include "tools/tavpack/tav_format.h"

namespace {

// Stores `bytes` bytes of value little-endian at out[at].
void PutLittleEndian(std::string& out, int at, std::uint32_t value, int bytes) {
  const auto start = static_cast<std::size_t>(at);
  for (int i = 0; i < bytes; ++i)
    out[start + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The magic at the start of a header, padded or cut to five bytes.
void PutMagic(std::string& out, std::string_view magic) {
  magic = magic.substr(0, kMagicSize);
  out.replace(0, magic.size(), magic);
}

// The String[capacity] field at out[at]: the length byte, the text, zero bytes after it.
void PutField(std::string& out, int at, std::string_view text, int lengthByte, std::size_t capacity) {
  out[static_cast<std::size_t>(at)] = static_cast<char>(lengthByte < 0 ? static_cast<int>(text.size()) : lengthByte);
  const std::string_view stored = text.substr(0, capacity);
  out.replace(static_cast<std::size_t>(at) + 1, stored.size(), stored);
}

}  // namespace

std::string EncodeArchiveHeader(std::uint16_t version, std::string_view magic, std::uint32_t reserved) {
  std::string out(kArchiveHeaderSize, '\0');
  PutMagic(out, magic);
  PutLittleEndian(out, kVersionOffset, version, 2);
  PutLittleEndian(out, kReservedOffset, reserved, 4);
  return out;
}

std::string EncodeEntryHeader(const EntryHeaderFields& fields) {
  std::string out(kEntryHeaderSize, '\0');
  PutMagic(out, fields.magic);
  PutField(out, kNameOffset, fields.name, fields.nameLength, kFileNameCapacity);
  PutLittleEndian(out, kSizeOffset, static_cast<std::uint32_t>(fields.size), 4);
  out[kExecutableOffset] = static_cast<char>(fields.executable);
  PutField(out, kSectionOffset, fields.section, fields.sectionLength, kSectionCapacity);
  return out;
}

std::string SectionNameProblem(std::string_view section) {
  if (section.empty()) return "the section name is empty";
  if (section.size() > static_cast<std::size_t>(kSectionCapacity)) return "the section name is longer than 6 bytes";
  if (section == kAllSections) return "ALL stands for every section and cannot name one";
  return {};
}
