// Encoding of the install archive's headers for the packer, including deliberately damaged ones.
#include "tools/tavpack/tav_format.h"

namespace {

void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A String[capacity] field: the length byte, the text, zero bytes to fill the field.
void PutField(std::string& out, std::string_view text, int lengthByte, std::size_t capacity) {
  out.push_back(static_cast<char>(lengthByte < 0 ? static_cast<int>(text.size()) : lengthByte));
  const std::string_view stored = text.substr(0, capacity);
  out.append(stored);
  out.append(capacity - stored.size(), '\0');
}

}  // namespace

std::string EncodeArchiveHeader(std::uint16_t version, std::string_view magic, std::uint32_t reserved) {
  std::string out(magic.substr(0, sizeof kArchiveMagic));
  out.resize(sizeof kArchiveMagic, '\0');
  PutLittleEndian(out, version, 2);
  PutLittleEndian(out, reserved, 4);
  return out;
}

std::string EncodeEntryHeader(const EntryHeaderFields& fields) {
  std::string out(std::string_view(fields.magic).substr(0, sizeof kArchiveMagic));
  out.resize(sizeof kArchiveMagic, '\0');
  PutField(out, fields.name, fields.nameLength, kFileNameCapacity);
  PutLittleEndian(out, static_cast<std::uint32_t>(fields.size), 4);
  out.push_back(static_cast<char>(fields.executable));
  PutField(out, fields.section, fields.sectionLength, kSectionCapacity);
  return out;
}

std::string EntryNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return std::string("\"").append(name).append("\" is not a file name");
  if (name.size() > static_cast<std::size_t>(kFileNameCapacity)) return "the name is longer than 80 bytes";
  if (name.find('/') != std::string_view::npos) return "the name contains '/'";
  if (name.find('\0') != std::string_view::npos) return "the name contains a NUL byte";
  return {};
}

std::string SectionNameProblem(std::string_view section) {
  if (section.empty()) return "the section name is empty";
  if (section.size() > static_cast<std::size_t>(kSectionCapacity)) return "the section name is longer than 6 bytes";
  if (section == kAllSections) return "ALL stands for every section and cannot name one";
  return {};
}
