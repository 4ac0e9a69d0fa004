// The install archive reader: opens install_data.tav, walks its entries forwards, writes entries out.
#include "archive/install_archive.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/io.h"
#include "support/replacement_file.h"
#include "support/strings.h"

namespace {

// Offsets within the 98-byte entry header.
constexpr int kNameOffset = 5;
constexpr int kSizeOffset = 86;
constexpr int kExecutableOffset = 90;
constexpr int kSectionOffset = 91;

bool HasMagic(const unsigned char* bytes) { return std::memcmp(bytes, kArchiveMagic, sizeof kArchiveMagic) == 0; }

// The text of a String[N] field; a damaged length byte above N is cut to N.
std::string FieldText(const unsigned char* field, int capacity) {
  const int length = field[0] < capacity ? field[0] : capacity;
  return std::string(reinterpret_cast<const char*>(field + 1), static_cast<std::size_t>(length));
}

bool NameIsSafe(const unsigned char* field) {
  if (field[0] == 0 || field[0] > kFileNameCapacity) return false;
  const std::string_view name(reinterpret_cast<const char*>(field + 1), field[0]);
  return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

bool InstallArchive::Open(std::string_view baseName, std::string_view section) {
  Close();
  section_ = Bounded(section);
  const std::string path = std::string(baseName) + ".tav";
  // Not blocking, so that a pipe of that name is refused instead of waited on.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valid()) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::fcntl(fd.Get(), F_SETFL, 0) != 0) return false;

  unsigned char header[kArchiveHeaderSize];
  if (ReadFull(fd.Get(), header, sizeof header) != kArchiveHeaderSize) return false;
  const unsigned version = header[5] | (header[6] << 8);
  if (!HasMagic(header) || version != kArchiveVersion) return false;

  fd_ = std::move(fd);
  position_ = kArchiveHeaderSize;
  nextHeader_ = kArchiveHeaderSize;
  cleanEnd_ = false;
  return true;
}

bool InstallArchive::SeekTo(std::int64_t offset) {
  if (position_ == offset) return true;
  if (::lseek(fd_.Get(), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
    position_ = -1;
    return false;
  }
  position_ = offset;
  return true;
}

bool InstallArchive::Next() {
  entry_ = ArchiveEntry();
  hasEntry_ = false;
  cleanEnd_ = false;
  if (!fd_.Valid()) return false;
  for (;;) {
    // Whatever the caller did with the previous entry, the next header follows its data.
    if (!SeekTo(nextHeader_)) return false;
    unsigned char header[kEntryHeaderSize];
    const ssize_t got = ReadFull(fd_.Get(), header, sizeof header);
    if (got < 0) {
      position_ = -1;
      return false;
    }
    position_ += got;
    if (got != kEntryHeaderSize) {
      // Reading nothing also happens past the end, after an entry whose data was cut short.
      struct stat st {};
      cleanEnd_ = got == 0 && ::fstat(fd_.Get(), &st) == 0 && st.st_size == nextHeader_;
      return false;
    }
    if (!HasMagic(header)) return false;

    const std::int32_t size = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(header[kSizeOffset]) | static_cast<std::uint32_t>(header[kSizeOffset + 1]) << 8 |
        static_cast<std::uint32_t>(header[kSizeOffset + 2]) << 16 |
        static_cast<std::uint32_t>(header[kSizeOffset + 3]) << 24);
    dataStart_ = position_;
    dataEnd_ = dataStart_ + (size > 0 ? size : 0);
    // A negative size cannot be followed: the next header is looked for right behind this one.
    nextHeader_ = dataEnd_;

    const unsigned char* sectionField = header + kSectionOffset;
    const bool selected = section_ == kAllSections ||
                          (sectionField[0] <= kSectionCapacity && FieldText(sectionField, kSectionCapacity) == section_);
    if (selected) {
      entry_.FileName = FieldText(header + kNameOffset, kFileNameCapacity);
      entry_.Size = size;
      entry_.Executable = header[kExecutableOffset];
      entry_.Section = FieldText(sectionField, kSectionCapacity);
      entry_.NameIsSafe = NameIsSafe(header + kNameOffset);
      hasEntry_ = true;
      return true;
    }
    if (size < 0) return false;
  }
}

void InstallArchive::Skip() {
  // The data is passed over when the next header is looked for; nothing is read here.
  hasEntry_ = false;
}

bool InstallArchive::CopyData(int out) {
  while (entry_.Size > 0) {
    if (useCopyFileRange_) {
      const ssize_t n = ::copy_file_range(fd_.Get(), nullptr, out, nullptr, static_cast<std::size_t>(entry_.Size), 0);
      if (n > 0) {
        position_ += n;
        entry_.Size -= static_cast<std::int32_t>(n);
        continue;
      }
      if (n == 0) return false;  // the archive ends inside the data
      if (errno == EINTR) continue;
      // Not between these two files (another file system, a pipe, an old kernel): copy through
      // the buffer from where the in-kernel copy stopped.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF &&
          errno != ETXTBSY && errno != EPERM) {
        position_ = -1;
        return false;
      }
      useCopyFileRange_ = false;
      continue;
    }
    const std::size_t chunk =
        entry_.Size < kExtractBufferSize ? static_cast<std::size_t>(entry_.Size) : kExtractBufferSize;
    const ssize_t got = ReadFull(fd_.Get(), buffer_, chunk);
    if (got < 0) {
      position_ = -1;
      return false;
    }
    position_ += got;
    if (static_cast<std::size_t>(got) != chunk) return false;
    if (!WriteAll(out, buffer_, chunk)) return false;
    entry_.Size -= static_cast<std::int32_t>(chunk);
  }
  return true;
}

bool InstallArchive::Extract(std::string_view directory) {
  if (!fd_.Valid() || !hasEntry_) return false;
  hasEntry_ = false;
  if (!entry_.NameIsSafe || entry_.Size < 0) return false;

  // The whole path, never cut: a shortened path would name some other file.
  const std::string path = std::string(directory) + entry_.FileName;
  ReplacementFile file;
  if (!file.Create(path)) return false;
  if (entry_.Executable != 0) file.SetMode(0755 & ~ProcessUmask());
  if (!SeekTo(dataStart_)) return false;

  const bool policy = useCopyFileRange_;
  const bool copied = CopyData(file.Fd());
  // A pipe or device at the destination turns the in-kernel copy off for this entry only.
  useCopyFileRange_ = policy;
  if (!copied) return false;  // the file is removed; Next() resumes after this entry's data
  return file.Commit();
}

void InstallArchive::Close() {
  fd_.Reset();
  entry_ = ArchiveEntry();
  hasEntry_ = false;
  cleanEnd_ = false;
  position_ = -1;
}

InstallArchive& Archive() {
  static InstallArchive reader;
  return reader;
}

bool OpenArchive(std::string_view baseName, std::string_view section) { return Archive().Open(baseName, section); }
bool NextEntry() { return Archive().Next(); }
void SkipEntry() { Archive().Skip(); }
bool ExtractEntry(std::string_view directory) { return Archive().Extract(directory); }
void CloseArchive() { Archive().Close(); }
const ArchiveEntry& CurrentEntry() { return Archive().Current(); }
