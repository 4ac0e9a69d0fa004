// The install archive reader: opens install_data.tav once, walks its entries forwards, writes entries out.
#include "archive/install_archive.h"

#include <algorithm>
#include <cstring>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "support/files.h"
#include "support/io.h"
#include "support/replacement_file.h"
#include "support/strings.h"

Failure InstallArchive::Open(std::string_view path) {
  Close();
  path_ = std::string(path);
  UniqueFd fd;
  struct stat st {};
  if (Failure f = OpenRegularFile(path, ReadAccess::kFollowLinks, fd, &st); f) return f;
  std::uint8_t bytes[kArchiveHeaderSize];
  const ssize_t got = ReadFullAt(fd.Get(), bytes, sizeof bytes, 0);
  if (got < 0) return Fail(errno, path_);
  if (got != kArchiveHeaderSize) return Fail(kNotAnArchive, path_);
  const ArchiveHeader header = DecodeArchiveHeader(bytes);
  if (!header.HasMagic || header.Version != kArchiveVersion) return Fail(kNotAnArchive, path_);
  fd_ = std::move(fd);
  info_ = st;
  return {};
}

void InstallArchive::Close() {
  fd_.Reset();
  pipeRead_.Reset();
  pipeWrite_.Reset();
  pipeRefused_ = false;
  info_ = {};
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

// Moves up to `want` bytes (at most kSpliceStep) from `from` in the archive into the pipe and from
// there into out, adding what reached out to `copied`. Only what has reached out counts: when out
// refuses the pipe's data, it is dropped with the pipe, and the next method takes it again from the
// archive. A failed step leaves its error number in `error`.
InstallArchive::Step InstallArchive::SpliceStep(int out, std::int64_t from, std::int64_t want, std::int64_t& copied,
                                                int& error) {
  if (!pipeWrite_.Valid()) {
    if (pipeRefused_) return Step::kRefused;
    if (!OpenPipe()) {
      pipeRefused_ = true;  // it would be refused again: copy_file_range for the rest of this archive
      return Step::kRefused;
    }
  }
  loff_t in = from;
  const std::size_t step = static_cast<std::size_t>(want < kSpliceStep ? want : kSpliceStep);
  ssize_t inPipe = ::splice(fd_.Get(), &in, pipeWrite_.Get(), nullptr, step, SPLICE_F_MOVE);
  if (inPipe == 0) {
    error = kEntryDamaged;  // the archive ends inside the data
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
      copied += n;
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

int InstallArchive::CopyData(int out, std::int64_t from, std::int64_t size) {
  CopyMethod method = method_;
  // Small entries take one copy_file_range call, which is one system call less than two splices.
  if (method == CopyMethod::kSplice && size <= kExtractBufferSize) method = CopyMethod::kCopyFileRange;
  std::int64_t copied = 0;
  while (copied < size) {
    const std::int64_t at = from + copied;  // the first byte not copied yet
    const std::int64_t left = size - copied;
    if (method == CopyMethod::kSplice) {
      int error = 0;
      const Step step = SpliceStep(out, at, left, copied, error);
      if (step == Step::kFailed) return error;
      if (step == Step::kRefused) method = CopyMethod::kCopyFileRange;
      continue;
    }
    if (method == CopyMethod::kCopyFileRange) {
      // The whole rest in one call; the kernel copies it in as many rounds as it likes.
      loff_t in = at;
      const ssize_t n = ::copy_file_range(fd_.Get(), &in, out, nullptr, static_cast<std::size_t>(left), 0);
      if (n > 0) {
        copied += n;
        continue;
      }
      if (n == 0) return kEntryDamaged;  // the archive ends inside the data
      if (errno == EINTR) continue;
      if (!KernelCopyRefused(errno)) return errno;
      // Copy through the buffer from where the in-kernel copy stopped.
      method = CopyMethod::kBuffered;
      continue;
    }
    const std::size_t chunk = left < kExtractBufferSize ? static_cast<std::size_t>(left) : kExtractBufferSize;
    const ssize_t got = ReadFullAt(fd_.Get(), buffer_.get(), chunk, at);
    if (got < 0) return errno;
    if (static_cast<std::size_t>(got) != chunk) return kEntryDamaged;  // the archive ends inside the data
    if (!WriteAll(out, buffer_.get(), chunk)) return errno;
    copied += static_cast<std::int64_t>(chunk);
  }
  return 0;
}

ArchiveWalk::ArchiveWalk(InstallArchive& archive, std::string_view section)
    : archive_(archive), section_(Bounded(section)) {
  if (!archive_.IsOpen()) endCode_ = EBADF;
}

bool ArchiveWalk::End(int code) {
  endCode_ = code == 0 && damageSeen_ ? kArchiveDamaged : code;
  return false;
}

bool ArchiveWalk::Next() {
  entry_ = ArchiveEntry();
  hasEntry_ = false;
  if (endCode_ != -1) return false;  // the walk has ended; it stays ended
  const int fd = archive_.fd_.Get();
  for (;;) {
    // Whatever the caller did with the previous entry, the next header follows its data.
    std::uint8_t bytes[kEntryHeaderSize];
    // Every read of the archive names its offset, so passing over an entry needs no seek.
    const ssize_t got = ReadFullAt(fd, bytes, sizeof bytes, nextHeader_);
    if (got < 0) return End(errno);
    if (got != kEntryHeaderSize) {
      // Reading nothing also happens past the end, after an entry whose data was cut short: only
      // nothing at exactly the end of the file is the archive's end.
      if (got != 0) return End(kArchiveDamaged);
      struct stat st {};
      if (::fstat(fd, &st) != 0) return End(errno);
      return End(st.st_size == nextHeader_ ? 0 : kArchiveDamaged);
    }
    const EntryHeader header = DecodeEntryHeader(bytes);
    if (!header.HasMagic) return End(kArchiveDamaged);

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
      // A section whose length byte is damaged is none a section's walk would select.
      entry_.Section = header.SectionLength <= kSectionCapacity ? std::string(header.Section) : std::string();
      entry_.NameIsSafe = EntryNameIsSafe(header);
      entry_.DataOffset = dataStart_;
      hasEntry_ = true;
      return true;
    }
    if (header.Size < 0) return End(kArchiveDamaged);
  }
}

Failure ArchiveWalk::Extract(const Directory& dir, FileWrites& writes, const std::function<void(int)>& prepare) {
  if (endCode_ != -1 || !hasEntry_) return Fail(EBADF, dir.PathOf(entry_.FileName));
  hasEntry_ = false;
  return archive_.ExtractListed(entry_, dir, writes, prepare);
}

Failure InstallArchive::ExtractListed(const ArchiveEntry& entry, const Directory& dir, FileWrites& writes,
                                      const std::function<void(int)>& prepare, ReplacementFile::Standing standing) {
  const std::string shown = dir.PathOf(entry.FileName);
  if (!fd_.Valid()) return Fail(EBADF, shown);
  if (!entry.NameIsSafe) {
    // A name that would be fine but for its damaged length byte is the entry's damage, not the name's.
    const std::string_view problem = EntryNameProblem(entry.FileName);
    if (problem.empty()) return Fail(kEntryDamaged, shown);
    return Fail(kUnsafeName, shown, InParentheses(problem));
  }
  // Checked before anything is created: an entry the archive does not hold whole is never begun.
  if (entry.Size < 0 || entry.DataOffset + entry.Size > info_.st_size) return Fail(kEntryDamaged, shown);

  ReplacementFile file(writes);
  if (Failure f = file.Create(dir, entry.FileName, ReplacementFile::Devices::kWrittenTo, standing); f) return f;
  if (Failure f = file.Reserve(entry.Size); f) return f;
  if (entry.Executable != 0) file.SetMode(0755 & ~writes.Umask());
  // On failure the file is removed (or, written in place, put back); a walk resumes after this
  // entry's data.
  if (const int error = CopyData(file.Fd(), entry.DataOffset, entry.Size); error != 0) return Fail(error, shown);
  if (prepare) prepare(file.Fd());
  return file.Commit();
}

bool InstallArchive::SameBytesAs(int fd, std::int64_t from, std::int64_t size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size) return false;
  char theirs[kExtractBufferSize / 2];
  for (std::int64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, sizeof theirs));
    if (ReadFullAt(fd_.Get(), buffer_.get(), want, from + at) != static_cast<ssize_t>(want) ||
        ReadFullAt(fd, theirs, want, at) != static_cast<ssize_t>(want) ||
        std::memcmp(buffer_.get(), theirs, want) != 0) {
      return false;
    }
    at += static_cast<std::int64_t>(want);
  }
  return true;
}

bool InstallArchive::SameDataAs(const ArchiveEntry& entry, int fd) {
  if (!fd_.Valid() || !entry.NameIsSafe || entry.Size < 0 || entry.DataOffset + entry.Size > info_.st_size) {
    return false;
  }
  return SameBytesAs(fd, entry.DataOffset, entry.Size);
}

int InstallArchive::CopyDataOf(const ArchiveEntry& entry, int fd) {
  if (!fd_.Valid() || entry.Size < 0 || entry.DataOffset + entry.Size > info_.st_size) return kEntryDamaged;
  return CopyData(fd, entry.DataOffset, entry.Size);
}

bool ArchiveWalk::SameData(int fd) const {
  if (!hasEntry_ || !entry_.NameIsSafe || entry_.Size < 0 || dataEnd_ > archive_.info_.st_size) return false;
  return archive_.SameBytesAs(fd, dataStart_, entry_.Size);
}

int ArchiveWalk::CopyDataTo(int fd) const {
  if (!hasEntry_ || entry_.Size < 0 || dataEnd_ > archive_.info_.st_size) return kEntryDamaged;
  return archive_.CopyData(fd, dataStart_, entry_.Size);
}

Failure ArchiveWalk::Finish() const {
  const int code = endCode_ == -1 ? EINPROGRESS : endCode_;
  return code == 0 ? Failure{} : Fail(code, archive_.Path());
}

Failure CheckWholeArchive(InstallArchive& archive, std::vector<ArchiveEntry>* entries) {
  ArchiveWalk walk(archive, kAllSections);
  if (entries != nullptr) entries->clear();
  while (walk.Next()) {
    const ArchiveEntry& entry = walk.Entry();
    if (entries != nullptr) entries->push_back(entry);
    // A name cut by a damaged length byte, like a negative size, is damage the walk's end tells.
    const std::string_view problem = EntryNameProblem(entry.FileName);
    if (!entry.NameIsSafe && !problem.empty()) {
      return Fail(kUnsafeName, archive.Path(), InParentheses(entry.FileName + ": " + std::string(problem)));
    }
    if (!entry.NameIsSafe) return Fail(kArchiveDamaged, archive.Path());
    walk.Skip();
  }
  return walk.Finish();
}
