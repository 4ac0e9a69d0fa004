// The install archive (install_data.tav): the sequential reader that walks it and writes its
// entries out as files. The format itself is in archive/archive_format.h.
//
// Open() and Extract() return error numbers as the file routines do (support/files.h): 0 on
// success, otherwise the errno value of the system call that failed, or kArchiveDamaged.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive_format.h"
#include "support/unique_fd.h"

// The error number for faults of the archive's own bytes, which no system call reports: a header
// that is short or not an install archive's, data cut short, a negative size, an unsafe name.
inline constexpr int kArchiveDamaged = EBADMSG;

inline constexpr int kExtractBufferSize = 65536;
// The pipe that large entries go through on their way from the archive to the file, and how much
// one splice step moves: a little under the pipe's size, so that data that does not start at a page
// boundary (there are 98-byte headers between entries) still fits in its 256 page slots.
inline constexpr int kSplicePipeSize = 1 << 20;
inline constexpr int kSpliceStep = kSplicePipeSize - 65536;

// The header of the current entry, decoded.
struct ArchiveEntry {
  std::string FileName;   // as stored: its length byte may be damaged (see NameIsSafe)
  std::int32_t Size = 0;  // counts down while the data is copied
  std::uint8_t Executable = 0;
  std::string Section;
  bool NameIsSafe = false;  // EntryNameIsSafe of its header
};

// Reads one archive strictly forwards: skipped data is passed over, never read (each header is
// read at its own offset).
class InstallArchive {
 public:
  // Opens baseName + ".tav" for reading only and checks its header. 0, or with the reader closed
  // the error number: of the open (ENOENT, EACCES, ...), EISDIR for a directory, EINVAL for
  // anything else that is not a regular file, kArchiveDamaged when the file is shorter than the
  // header or has the wrong magic or version.
  [[nodiscard]] int Open(std::string_view baseName, std::string_view section);
  // Makes the next entry of the selected section current. False at the end of the file, at a
  // truncated or damaged entry header, at a negative size that would have to be skipped, or at a
  // read error; WalkError() then tells which. The next header is looked for behind the previous
  // entry's data whether or not it was consumed.
  bool Next();
  // Moves past the current entry's data (a negative size is not followed). Reads nothing: the
  // next header is read at its offset behind the data.
  void Skip();
  // Writes the current entry as directory + FileName. 0 when the whole file was written.
  // The file is put in place only when complete: on failure an existing file of that name stays
  // as it was. An unsafe name is never written. After a failure the read position is moved past
  // the rest of the entry, so the walk can go on with Next(). An executable entry gets mode 0755
  // less the umask; an ordinary one keeps a replaced file's mode bits, or 0666 less the umask.
  // The path is never cut short. On failure the error number: kArchiveDamaged, nothing created,
  // for an unsafe name or a negative size, and when the archive ends inside the data; EBADF when
  // no entry is current (also a second call for one entry); else that of the failed creation,
  // read or write (ENOENT for a missing directory, ENOSPC for a full disk, ...).
  [[nodiscard]] int Extract(std::string_view directory);
  void Close();

  bool IsOpen() const { return fd_.Valid(); }
  const ArchiveEntry& Current() const { return entry_; }
  // How the walk ended, once Next() has returned false: 0 when it stopped exactly at the end of the
  // file and every header on the way was whole (only such a walk has seen the whole archive);
  // kArchiveDamaged when it stopped at a truncated or damaged header, behind an entry whose data is
  // cut short, at bytes after the last entry, or when it met a negative size on the way; the error
  // number of a failed read (EIO). EINPROGRESS while the walk goes on, EBADF with no archive open.
  int WalkError() const { return walkError_; }
  // The file name of the last Open(), also of one that failed (base name and ".tav"), for messages.
  const std::string& Path() const { return path_; }
  // How Extract() moves an entry's data. Every method gives the same files and results; each falls
  // back to the next where the kernel or the two files refuse it. Tests choose one to run it.
  enum class CopyMethod {
    kSplice,         // entries over 64 KiB through a 1 MiB pipe (splice), smaller ones as below
    kCopyFileRange,  // copy_file_range, in the kernel
    kBuffered,       // read and write through the one 65536-byte buffer
  };
  void SetCopyMethod(CopyMethod method) { method_ = method; }

 private:
  enum class Step { kDone, kRefused, kFailed };
  int CopyData(int out);
  Step SpliceStep(int out, std::int64_t from, int& error);
  bool EndWalk(int error);
  bool OpenPipe();

  UniqueFd fd_;
  std::string section_;
  ArchiveEntry entry_;
  bool hasEntry_ = false;  // an entry is current and not yet extracted
  int walkError_ = EBADF;
  bool damageSeen_ = false;  // a negative size was met: the rest of the walk rests on a guess
  std::string path_;
  CopyMethod method_ = CopyMethod::kSplice;
  UniqueFd pipeRead_;  // the splice pipe, made at the first large entry, closed with the archive
  UniqueFd pipeWrite_;
  bool pipeRefused_ = false;    // no pipe of the wanted size could be made
  std::int64_t dataStart_ = 0;  // offset of the current entry's first data byte
  std::int64_t dataEnd_ = 0;    // offset just past it
  std::int64_t nextHeader_ = 0;
  char buffer_[kExtractBufferSize];  // the one extraction buffer
};

// The process-wide reader, with at most one open archive, and the operations on it.
InstallArchive& Archive();
[[nodiscard]] int OpenArchive(std::string_view baseName, std::string_view section);
bool NextEntry();
// The process-wide reader's WalkError().
int ArchiveWalkError();
void SkipEntry();
[[nodiscard]] int ExtractEntry(std::string_view directory);
void CloseArchive();
const ArchiveEntry& CurrentEntry();
