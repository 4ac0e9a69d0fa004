// A new version of a file, written beside its final name and put in place only when complete.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "support/directory.h"
#include "support/failure.h"
#include "support/file_writes.h"
#include "support/unique_fd.h"

// Create() opens an unnamed file in the directory; Commit() gives it the final name with
// rename(2), so an existing file is replaced whole or not at all, and a symbolic link standing there
// is replaced, never written through. Everything goes through the directory's descriptor. A replaced
// file's owner and permission bits carry over to the new one, but never its set-user-ID and
// set-group-ID bits (the package's new content must not run with another's rights), and a replaced
// set-id file loses those bits before it loses its name; a new file gets 0666 less the umask. The
// run's keeper, if any (FileWrites), is told before a file is replaced and once the new one stands.
// Anything not committed is removed. A file that would replace one just like it (the same bytes,
// owner and mode bits) leaves that one standing instead. The file is written sequentially from its
// start (write, splice, ...).
//
// Where the file system has no unnamed files, or this kernel cannot give one a name, a hidden name
// beside the final one (support/hidden_names.h) takes its place: created exclusively, never through
// a link, mode 0600, with the final mode only once complete.
//
// Two cases are written in place instead: a character device at the final name (unless
// Devices::kReplaced), and an existing regular file with no other hard links where the directory
// refuses a new file (EACCES, EPERM, EROFS) but the file itself may be written, as cp does. In place,
// the previous content is first copied aside (in memory up to 4 MiB, else an unnamed file in /tmp;
// a file whose content cannot be kept so is not written: kNoSpaceForCopy), Reserve() checks before the
// first byte that the new content fits, and a failure on the way writes the previous content back:
// the file is the old one or the new one, never a mixture.
class ReplacementFile {
 public:
  // What a character device (/dev/null, a terminal) at the final name gets.
  enum class Devices { kWrittenTo, kReplaced };

  // A file of the run whose writes share `writes` (its protected files, keeper, hidden names).
  explicit ReplacementFile(FileWrites& writes) : writes_(&writes) {}
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() { Abandon(); }

  // Nothing created on failure: EISDIR when the final name is a directory, the code of a protected
  // file (FileWrites::Protect), or what the directory answered when it could not take a new file
  // (EACCES, ...). The failure names the file. `dir` must outlive this file (its descriptor is used
  // until Commit() or Abandon()).
  // kNoneExpected: the caller found nothing at the name (a run's plan), so the name is not looked
  // at before the file is written; a file that came there meanwhile is looked at (and refused or
  // replaced as above) when the new one takes the name.
  enum class Standing { kLookedFor, kNoneExpected };
  [[nodiscard]] Failure Create(const Directory& dir, std::string_view name, Devices devices = Devices::kWrittenTo,
                               Standing standing = Standing::kLookedFor);
  int Fd() const { return fd_.Get(); }
  // True when the file is the existing one, written in place: it holds its old bytes until written.
  bool WritesInPlace() const { return strategy_ == Strategy::kInPlace; }
  // Before the first byte: the file will be `size` bytes. Written in place, fails (EFBIG) when the
  // process's file-size limit is below it, or when the file system has no room for it (ENOSPC), so
  // that such a file is left as it was. Nothing to check for the other ways of writing, which never
  // leave a mixture (a write past the limit fails, and the file is not put in place).
  [[nodiscard]] Failure Reserve(std::int64_t size);
  // Sets the mode bits the committed file will have, instead of the carried-over or default ones (its
  // set-id bits excepted). Written in place, a file whose mode the process may not change keeps its own.
  void SetMode(mode_t mode) {
    mode_ = mode;
    explicitMode_ = true;
  }
  // Sets the owner the committed file will have (where the process may), instead of the replaced
  // file's.
  void SetOwner(uid_t owner, gid_t group) {
    owner_ = owner;
    group_ = group;
    explicitOwner_ = true;
  }
  // Puts the file in place; the file removed on failure (EBADF when nothing was created). Written in
  // place, the previous content is restored on failure.
  [[nodiscard]] Failure Commit();
  // Removes the uncommitted file; the final name is left as it was.
  void Abandon();

 private:
  enum class Strategy {
    kNone,     // nothing created
    kUnnamed,  // an O_TMPFILE in the directory, linked at the final name or renamed over it
    kHidden,   // a hidden name beside the final one, renamed over it
    kInPlace,  // the existing file itself, its previous content copied aside first
    kDevice,   // a character device, written to
  };

  Failure Here(int code) const { return Fail(code, dir_->PathOf(name_)); }
  Failure AbandonWith(int code);
  // Gives the file a hidden name beside the final one through tryName(hidden), which returns false
  // with errno set when it could not (EEXIST: taken, the next is tried); 0 with hidden_ set, the
  // errno of the refusal, or kNoHiddenName when a hundred were taken.
  template <typename TryName>
  int TakeHiddenName(TryName tryName);
  int CreateHidden(UniqueFd& fd);           // a new hidden-name file beside the final one, in hidden_
  Failure CreateInPlace(int refusal);       // the directory refused a new file: in place where allowed
  Failure LookAtStanding(Devices devices);  // what stands at the final name: refused, replaced, written to
  int FinalAttributes(int fd);              // owner and mode bits, before the file gets its name
  Failure KeepReplaced();                   // tells the keeper of the file about to be replaced
  // Whether the file at the final name already is what the commit would put there: a regular file
  // with the same bytes and the owner and mode bits the new one would get. It then stays (its
  // inode, owner and time: a rerun that changes nothing rewrites nothing), and the new one goes.
  bool SameAsStanding() const;
  // When SameAsStanding(): the new file goes, the standing one is adopted (its leftovers tidied, the
  // keeper told) and true is returned; else false, nothing done.
  bool AdoptStanding();
  Failure TellPlacing();
  Failure CommitInPlace();
  Failure CommitUnnamed();
  Failure CommitHidden();
  Failure CommitThroughHiddenCopy();  // the unnamed file could not be linked: its bytes under a hidden name
  void RestoreInPlace();

  FileWrites* writes_;
  const Directory* dir_ = nullptr;  // the caller's, which outlives this file
  std::string name_;
  Strategy strategy_ = Strategy::kNone;
  UniqueFd fd_;
  UniqueFd saved_;          // kInPlace: the previous content, in a scratch file when large
  std::string savedBytes_;  // or here
  off_t savedSize_ = 0;
  mode_t savedMode_ = 0;  // kInPlace: the file's mode bits before it was written
  std::string hidden_;    // kHidden: the hidden name
  mode_t mode_ = 0;
  bool explicitMode_ = false;
  bool explicitOwner_ = false;
  bool replacing_ = false;  // a regular file stood at the final name when the file was created
  bool unlooked_ = false;   // the final name was not looked at (Standing::kNoneExpected)
  uid_t owner_ = 0;
  gid_t group_ = 0;
  mode_t oldMode_ = 0;
};
