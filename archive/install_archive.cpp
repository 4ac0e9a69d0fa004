// The install archive reader: opens install_data.tav, walks its entries forwards, writes entries out.
#include "archive/install_archive.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/io.h"
#include "support/replacement_file.h"
#include "support/strings.h"

int InstallArchive::Open(std::string_view baseName, std::string_view section) {
  Close();
  section_ = Bounded(section);
  path_ = std::string(baseName) + ".tav";
  // Not blocking, so that a pipe of that name is refused instead of waited on.
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valid()) return errno;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (::fcntl(fd.Get(), F_SETFL, 0) != 0) return errno;

  std::uint8_t bytes[kArchiveHeaderSize];
  const ssize_t got = ReadFullAt(fd.Get(), bytes, sizeof bytes, 0);
  if (got < 0) return errno;
  if (got != kArchiveHeaderSize) return kArchiveDamaged;
  const ArchiveHeader header = DecodeArchiveHeader(bytes);
  if (!header.HasMagic || header.Version != kArchiveVersion) return kArchiveDamaged;

  fd_ = std::move(fd);
  nextHeader_ = kArchiveHeaderSize;
  walkError_ = EINPROGRESS;
  damageSeen_ = false;
  return 0;
}

bool InstallArchive::EndWalk(int error) {
  walkError_ = error == 0 && damageSeen_ ? kArchiveDamaged : error;
  return false;
}

bool InstallArchive::Next() {
  entry_ = ArchiveEntry();
  hasEntry_ = false;
  if (!fd_.Valid()) return false;
  if (walkError_ != EINPROGRESS) return false;  // the walk has ended; it stays ended
  for (;;) {
    // Whatever the caller did with the previous entry, the next header follows its data.
    std::uint8_t bytes[kEntryHeaderSize];
    // Every read of the archive names its offset, so passing over an entry needs no seek.
    const ssize_t got = ReadFullAt(fd_.Get(), bytes, sizeof bytes, nextHeader_);
    if (got < 0) return EndWalk(errno);
    if (got != kEntryHeaderSize) {
      // Reading nothing also happens past the end, after an entry whose data was cut short: only
      // nothing at exactly the end of the file is the archive's end.
      if (got != 0) return EndWalk(kArchiveDamaged);
      struct stat st {};
      if (::fstat(fd_.Get(), &st) != 0) return EndWalk(errno);
      return EndWalk(st.st_size == nextHeader_ ? 0 : kArchiveDamaged);
    }
    const EntryHeader header = DecodeEntryHeader(bytes);
    if (!header.HasMagic) return EndWalk(kArchiveDamaged);

    dataStart_ = nextHeader_ + kEntryHeaderSize;
    dataEnd_ = dataStart_ + (header.Size > 0 ? header.Size : 0);
    // A negative size cannot be followed: the next header is looked for right behind this one,
    // and the walk counts as damaged however it ends.
    nextHeader_ = dataEnd_;
    if (header.Size < 0) damageSeen_ = true;

    const bool selected =
        section_ == kAllSections || (header.SectionLength <= kSectionCapacity && header.Section == section_);
    if (selected) {
      entry_.FileName = std::string(header.FileName);
      entry_.Size = header.Size;
      entry_.Executable = header.Executable;
      entry_.Section = std::string(header.Section);
      entry_.NameIsSafe = EntryNameIsSafe(header);
      hasEntry_ = true;
      return true;
    }
    if (header.Size < 0) return EndWalk(kArchiveDamaged);
  }
}

void InstallArchive::Skip() {
  // The data is passed over when the next header is looked for; nothing is read here.
  hasEntry_ = false;
}

namespace {

// The errors by which the kernel says that it cannot copy between these two files this way (another
// file system, a pipe or device, an old kernel), as opposed to a failed read or write.
bool KernelCopyRefused(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
         error == ETXTBSY || error == EPERM;
}

}  // namespace

bool InstallArchive::OpenPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  pipeRead_.Reset(ends[0]);
  pipeWrite_.Reset(ends[1]);
  // The size is the point: copy_file_range already splices, but through a pipe of 64 KiB, and
  // moving unaligned data in such small rounds costs a fifth more time than in rounds of 1 MiB.
  if (::fcntl(ends[1], F_SETPIPE_SZ, kSplicePipeSize) >= kSplicePipeSize) return true;
  pipeRead_.Reset();
  pipeWrite_.Reset();
  return false;
}

// Moves up to kSpliceStep bytes from `from` in the archive into the pipe and from there into out.
// Only what has reached out counts as copied: when out refuses the pipe's data, it is dropped
// with the pipe, and the next method takes it again from the archive. A failed step leaves its
// error number in `error`.
InstallArchive::Step InstallArchive::SpliceStep(int out, std::int64_t from, int& error) {
  if (!pipeWrite_.Valid()) {
    if (pipeRefused_) return Step::kRefused;
    if (!OpenPipe()) {
      pipeRefused_ = true;  // it would be refused again: copy_file_range for the rest of this archive
      return Step::kRefused;
    }
  }
  loff_t in = from;
  const std::size_t want = entry_.Size < kSpliceStep ? static_cast<std::size_t>(entry_.Size) : kSpliceStep;
  ssize_t inPipe = ::splice(fd_.Get(), &in, pipeWrite_.Get(), nullptr, want, SPLICE_F_MOVE);
  if (inPipe == 0) {
    error = kArchiveDamaged;  // the archive ends inside the data
    return Step::kFailed;
  }
  if (inPipe < 0) {
    if (errno == EINTR) return Step::kDone;
    error = errno;
    return KernelCopyRefused(error) ? Step::kRefused : Step::kFailed;
  }
  while (inPipe > 0) {
    const ssize_t n = ::splice(pipeRead_.Get(), nullptr, out, nullptr, static_cast<std::size_t>(inPipe), SPLICE_F_MOVE);
    if (n > 0) {
      inPipe -= n;
      entry_.Size -= static_cast<std::int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    error = n < 0 ? errno : EIO;  // a splice that moves nothing into the file is no progress
    pipeRead_.Reset();            // with the data still in it, which is not wanted any more
    pipeWrite_.Reset();
    return n < 0 && KernelCopyRefused(error) ? Step::kRefused : Step::kFailed;
  }
  return Step::kDone;
}

int InstallArchive::CopyData(int out) {
  CopyMethod method = method_;
  // Small entries take one copy_file_range call, which is one system call less than two splices.
  if (method == CopyMethod::kSplice && entry_.Size <= kExtractBufferSize) method = CopyMethod::kCopyFileRange;
  while (entry_.Size > 0) {
    const std::int64_t from = dataEnd_ - entry_.Size;  // the first byte not copied yet
    if (method == CopyMethod::kSplice) {
      int error = 0;
      const Step step = SpliceStep(out, from, error);
      if (step == Step::kFailed) return error;
      if (step == Step::kRefused) method = CopyMethod::kCopyFileRange;
      continue;
    }
    if (method == CopyMethod::kCopyFileRange) {
      // The whole rest in one call; the kernel copies it in as many rounds as it likes.
      loff_t in = from;
      const ssize_t n = ::copy_file_range(fd_.Get(), &in, out, nullptr, static_cast<std::size_t>(entry_.Size), 0);
      if (n > 0) {
        entry_.Size -= static_cast<std::int32_t>(n);
        continue;
      }
      if (n == 0) return kArchiveDamaged;  // the archive ends inside the data
      if (errno == EINTR) continue;
      if (!KernelCopyRefused(errno)) return errno;
      // Copy through the buffer from where the in-kernel copy stopped.
      method = CopyMethod::kBuffered;
      continue;
    }
    const std::size_t chunk =
        entry_.Size < kExtractBufferSize ? static_cast<std::size_t>(entry_.Size) : kExtractBufferSize;
    const ssize_t got = ReadFullAt(fd_.Get(), buffer_, chunk, from);
    if (got < 0) return errno;
    if (static_cast<std::size_t>(got) != chunk) return kArchiveDamaged;  // the archive ends inside the data
    if (!WriteAll(out, buffer_, chunk)) return errno;
    entry_.Size -= static_cast<std::int32_t>(chunk);
  }
  return 0;
}

int InstallArchive::Extract(std::string_view directory) {
  if (!fd_.Valid() || !hasEntry_) return EBADF;
  hasEntry_ = false;
  if (!entry_.NameIsSafe || entry_.Size < 0) return kArchiveDamaged;

  // The whole path, never cut: a shortened path would name some other file.
  const std::string path = std::string(directory) + entry_.FileName;
  ReplacementFile file;
  if (const int error = file.Create(path); error != 0) return error;
  if (entry_.Executable != 0) file.SetMode(0755 & ~ProcessUmask());

  // A device at the destination that refuses the in-kernel copies gets the buffered one, for this
  // entry only. On failure the file is removed; Next() resumes after this entry's data.
  if (const int error = CopyData(file.Fd()); error != 0) return error;
  return file.Commit();
}

void InstallArchive::Close() {
  fd_.Reset();
  pipeRead_.Reset();
  pipeWrite_.Reset();
  pipeRefused_ = false;
  entry_ = ArchiveEntry();
  hasEntry_ = false;
  walkError_ = EBADF;
  damageSeen_ = false;
}

InstallArchive& Archive() {
  static InstallArchive reader;
  return reader;
}

int OpenArchive(std::string_view baseName, std::string_view section) { return Archive().Open(baseName, section); }
bool NextEntry() { return Archive().Next(); }
int ArchiveWalkError() { return Archive().WalkError(); }
void SkipEntry() { Archive().Skip(); }
int ExtractEntry(std::string_view directory) { return Archive().Extract(directory); }
void CloseArchive() { Archive().Close(); }
const ArchiveEntry& CurrentEntry() { return Archive().Current(); }
