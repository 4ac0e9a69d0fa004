// The install archive (install_data.tav): the reader that holds it open for a whole run, and the
// walk that passes over its entries and writes them out as files. The format itself is in
// archive/archive_format.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "archive/archive_format.h"
#include "support/directory.h"
#include "support/failure.h"
#include "support/file_writes.h"
#include "support/replacement_file.h"
#include "support/unique_fd.h"

inline constexpr int kExtractBufferSize = 65536;
// The pipe that large entries go through on their way from the archive to the file, and how much
// one splice step moves: a little under the pipe's size, so that data that does not start at a page
// boundary (there are 98-byte headers between entries) still fits in its 256 page slots.
inline constexpr int kSplicePipeSize = 1 << 20;
inline constexpr int kSpliceStep = kSplicePipeSize - 65536;

// The header of an entry, decoded.
struct ArchiveEntry {
  std::string FileName;  // as stored: its length byte may be damaged (see NameIsSafe)
  std::int32_t Size = 0;
  std::uint8_t Executable = 0;
  std::string Section;
  bool NameIsSafe = false;      // EntryNameIsSafe of its header
  std::int64_t DataOffset = 0;  // where its data begins in the archive
};

// One archive, open for the whole run: every walk reads this same file, even if another is put at
// its name meanwhile. Read strictly forwards; skipped data is passed over, never read.
class InstallArchive {
 public:
  // Opens the archive (a relative path in the working directory; links followed) and checks its
  // header. On failure, with the reader closed: the code of OpenRegularFile (ENOENT, EACCES, EISDIR,
  // kNotRegularFile), or kNotAnArchive when the file is shorter than the header or has the wrong
  // magic or version. The failure names the archive.
  [[nodiscard]] Failure Open(std::string_view path);
  void Close();
  bool IsOpen() const { return fd_.Valid(); }
  // The path of the last Open(), also of one that failed, for messages.
  const std::string& Path() const { return path_; }
  // What fstat(2) said of the open archive: its identity (device and inode) and size.
  const struct stat& Info() const { return info_; }

  // How a walk's Extract() moves an entry's data. Every method gives the same files and results; each
  // falls back to the next where the kernel or the two files refuse it. Tests choose one to run it.
  enum class CopyMethod {
    kSplice,         // entries over 64 KiB through a 1 MiB pipe (splice), smaller ones as below
    kCopyFileRange,  // copy_file_range, in the kernel
    kBuffered,       // read and write through the one 65536-byte buffer
  };
  void SetCopyMethod(CopyMethod method) { method_ = method; }

  // Writes `entry`, one CheckWholeArchive listed, as a walk's Extract() writes its current entry:
  // the same files and failures, without reading its header again. `standing` as for
  // ReplacementFile::Create: kNoneExpected where the caller's plan found nothing at the name.
  [[nodiscard]] Failure ExtractListed(const ArchiveEntry& entry, const Directory& dir, FileWrites& writes,
                                      const std::function<void(int)>& prepare = nullptr,
                                      ReplacementFile::Standing standing = ReplacementFile::Standing::kLookedFor);
  // Whether the open regular file `fd` holds exactly the listed entry's data (read, never written).
  // False for an entry the archive does not hold whole.
  bool SameDataAs(const ArchiveEntry& entry, int fd);
  // Copies the listed entry's data into the open file `fd` at its position: 0, kEntryDamaged for
  // data the archive does not hold whole, or the errno.
  int CopyDataOf(const ArchiveEntry& entry, int fd);

 private:
  friend class ArchiveWalk;
  // Whether `size` bytes from offset `from` equal the open file `fd`'s bytes, all of them.
  bool SameBytesAs(int fd, std::int64_t from, std::int64_t size);
  enum class Step { kDone, kRefused, kFailed };
  // Copies `size` bytes from offset `from` to `out`; 0, kEntryDamaged when the archive ends inside
  // them, or the errno of a failed read or write.
  int CopyData(int out, std::int64_t from, std::int64_t size);
  Step SpliceStep(int out, std::int64_t from, std::int64_t want, std::int64_t& copied, int& error);
  bool OpenPipe();

  UniqueFd fd_;
  std::string path_;
  struct stat info_ {};
  CopyMethod method_ = CopyMethod::kSplice;
  UniqueFd pipeRead_;  // the splice pipe, made at the first large entry, closed with the archive
  UniqueFd pipeWrite_;
  bool pipeRefused_ = false;  // no pipe of the wanted size could be made
  // The one extraction buffer, on the heap: a run that holds its archive on the stack stays small
  // there, where running out of room is a crash rather than a failure to tell.
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kExtractBufferSize);
};

// One pass over the open archive's entries of a section (kAllSections for every entry), from the
// first. Next() makes the next entry current; then Extract() or Skip() it (an entry left alone is
// passed over too). Finish() tells how the pass ended; a walk destroyed before its end just stops.
class ArchiveWalk;

// Walks the whole open archive without writing anything: every entry must be whole, its name safe,
// and the walk must end exactly at the end of the file (the failures of ArchiveWalk::Finish, and
// kUnsafeName with the entry's name and why in the detail). The failure names the archive. For a
// run that must know the archive sound before it changes anything.
// With `entries`, every entry's header is kept there, in archive order.
[[nodiscard]] Failure CheckWholeArchive(InstallArchive& archive, std::vector<ArchiveEntry>* entries = nullptr);

class ArchiveWalk {
 public:
  ArchiveWalk(InstallArchive& archive, std::string_view section);
  ArchiveWalk(const ArchiveWalk&) = delete;
  ArchiveWalk& operator=(const ArchiveWalk&) = delete;

  // Makes the next entry of the section current. False at the end of the file, at a truncated or
  // damaged entry header, at a negative size that would have to be skipped, or at a read error;
  // Finish() then tells which.
  bool Next();
  const ArchiveEntry& Entry() const { return entry_; }
  // Passes over the current entry's data (a negative size is not followed). Reads nothing.
  void Skip() { hasEntry_ = false; }
  // Writes the current entry as the file FileName in `dir`, put in place only when complete: on
  // failure an existing file of that name stays as it was. An executable entry gets mode 0755 less
  // the umask; an ordinary one keeps a replaced file's permission bits, or 0666 less the umask. The
  // walk goes on after a failure with Next(). The failure names the file: kUnsafeName (its detail
  // says why) or kEntryDamaged, with nothing created, for an unsafe name, a negative size or data
  // the archive does not hold whole; EBADF when no entry is current (also a second call for one
  // entry); else that of the creation, read or write (ENOENT, ENOSPC, EFBIG, ...). The file is one
  // of the run's `writes` (its protected files, its keeper).
  // `prepare`, when given, may change the complete file through its descriptor before it is put in
  // place.
  [[nodiscard]] Failure Extract(const Directory& dir, FileWrites& writes,
                                const std::function<void(int)>& prepare = nullptr);
  // Whether the open regular file `fd` holds exactly the current entry's data (read, never
  // written; the entry stays current). False for an entry the archive does not hold whole.
  bool SameData(int fd) const;
  // Copies the current entry's data into the open file `fd` at its position (the entry stays
  // current). 0, kEntryDamaged for data the archive does not hold whole, or the errno.
  int CopyDataTo(int fd) const;
  // How the pass ended, once Next() has returned false: no failure when it stopped exactly at the
  // end of the file and every header on the way was whole (only such a walk has seen the whole
  // archive); kArchiveDamaged when it stopped at a truncated or damaged header, behind an entry whose
  // data is cut short, at bytes after the last entry, or when it met a negative size on the way; the
  // errno of a failed read (EIO); EBADF with no archive open. The failure names the archive.
  Failure Finish() const;

 private:
  bool End(int code);

  InstallArchive& archive_;
  std::string section_;
  ArchiveEntry entry_;
  bool hasEntry_ = false;       // an entry is current and not yet extracted
  int endCode_ = -1;            // how the pass ended: -1 while it goes on
  bool damageSeen_ = false;     // a negative size was met: the rest of the walk rests on a guess
  std::int64_t dataStart_ = 0;  // offset of the current entry's first data byte
  std::int64_t dataEnd_ = 0;    // offset just past it
  std::int64_t nextHeader_ = kArchiveHeaderSize;
};
