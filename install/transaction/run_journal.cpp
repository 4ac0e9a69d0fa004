// The journal of a run: written entry by entry as the run goes, read back to undo or roll it back.
#include "install/transaction/run_journal.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#include "support/io.h"

namespace {

// A journal longer than this is none the program wrote (a run of a million files stays far below).
constexpr std::size_t kLongestJournal = std::size_t{1} << 30;

bool SyncFolder(const Directory& dir) {
  const UniqueFd folder(::openat(dir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder.Valid() && ::fsync(folder.Get()) == 0;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Failure RunJournal::Begin(const Directory& runDir, const std::string& rootPath, const std::string& treeId,
                          const std::string& mount) {
  const std::string name(kJournalName);
  fd_.Reset(::openat(runDir.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_.Valid()) return Fail(errno, runDir.PathOf(name));
  path_ = runDir.PathOf(name);
  entries_.clear();
  error_ = 0;
  JournalEntry tree;
  tree.kind = JournalKind::kTree;
  tree.dir = JournalPath(rootPath);
  tree.text = treeId;
  // The mount and the time the run began in: what it placed after that time, on an earlier mount, is
  // its own even where the line that would tell was lost with the power.
  JournalEntry boot;
  boot.kind = JournalKind::kBoot;
  boot.text = mount;
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  boot.sinceSeconds = now.tv_sec;
  boot.sinceNanoseconds = now.tv_nsec;
  // The header and the tree it belongs to, in one write: a journal copied or moved with its tree to
  // another one is never taken for that one's.
  Write(std::string(kJournalHeader) + "\n" + EntryLine(tree) + "\n" + EntryLine(boot) + "\n", false);
  entries_.push_back(std::move(tree));
  entries_.push_back(std::move(boot));
  // The journal is there before the first change, also after a power loss.
  int error = error_;
  if (error == 0 && (::fsync(fd_.Get()) != 0 || !SyncFolder(runDir))) error = errno;
  if (error == 0) return {};
  // No run begins without its journal, nor leaves one that tells of a run never begun.
  fd_.Reset();
  (void)::unlinkat(runDir.Fd(), name.c_str(), 0);
  return Fail(error, runDir.PathOf(name));
}

void RunJournal::Write(const std::string& line, bool synced) {
  if (!fd_.Valid() || error_ != 0) return;
  if (!WriteAll(fd_.Get(), line.data(), line.size()) || (synced && ::fdatasync(fd_.Get()) != 0)) {
    error_ = errno != 0 ? errno : EIO;
  }
}

void RunJournal::Record(JournalEntry entry, bool synced) {
  if (!fd_.Valid() || error_ != 0) return;
  if (!entry.dir.empty()) entry.dir = JournalPath(entry.dir);
  if (!entry.other.empty()) entry.other = JournalPath(entry.other);
  Write(EntryLine(entry) + "\n", synced);
  if (error_ == 0) entries_.push_back(std::move(entry));
}

void RunJournal::RecordAll(std::vector<JournalEntry> entries, bool synced) {
  if (!fd_.Valid() || error_ != 0) return;
  std::string lines;
  for (JournalEntry& entry : entries) {
    if (!entry.dir.empty()) entry.dir = JournalPath(entry.dir);
    if (!entry.other.empty()) entry.other = JournalPath(entry.other);
    lines += EntryLine(entry) + "\n";
  }
  Write(lines, synced);
  if (error_ != 0) return;
  for (JournalEntry& entry : entries) entries_.push_back(std::move(entry));
}

bool RunJournal::ChangedTree() const {
  // A file placed and moved on again by the run (theme.ini onto the very same file) changed nothing.
  std::map<std::pair<std::string, std::string>, bool> placed;
  for (const JournalEntry& e : entries_) {
    switch (e.kind) {
      case JournalKind::kTree:
      case JournalKind::kBoot:
      case JournalKind::kRollsBack:
      case JournalKind::kFrom:
      case JournalKind::kWrites:
      case JournalKind::kWillPlace:
      case JournalKind::kEnd:
        break;
      case JournalKind::kPlacing:
        placed[{e.dir, e.name}] = true;
        break;
      case JournalKind::kGone:
        placed[{e.dir, e.name}] = false;
        break;
      case JournalKind::kMaking:
      case JournalKind::kMade:
      case JournalKind::kKept:
      case JournalKind::kWriting:
      case JournalKind::kPlaced:
      case JournalKind::kMode:
      case JournalKind::kMoved:
      case JournalKind::kChmod:
      case JournalKind::kRemoved:
        return true;
    }
  }
  return std::any_of(placed.begin(), placed.end(), [](const auto& p) { return p.second; });
}

void RunJournal::End(std::string_view how) {
  JournalEntry end;
  end.kind = JournalKind::kEnd;
  end.text = std::string(how);
  Record(std::move(end), /*synced=*/true);
  // One that did not reach the disk leaves the journal open: the run is not done, and can be undone.
  if (error_ == 0) fd_.Reset();
}

Failure ReadRunJournal(const Directory& runDir, const std::string& treeId, RunRecord& record) {
  const std::string name(kJournalName);
  const std::string path = runDir.PathOf(name);
  // Never waiting on a pipe planted as one, never through a link.
  const UniqueFd fd(::openat(runDir.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return Fail(errno == ELOOP ? kJournalNotPrivate : errno, path);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(errno, path);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600 || st.st_nlink != 1) {
    return Fail(kJournalNotPrivate, path);
  }
  if (static_cast<std::uint64_t>(st.st_size) > kLongestJournal) return Fail(kJournalUnreadable, path);
  std::string text;
  if (const int error = ReadText(fd.Get(), text, kLongestJournal); error != 0) return Fail(error, path);
  JournalText parsed;
  record = {};
  record.written = st.st_mtim;
  if (!ParseJournalText(text, parsed)) {
    // Killed while its first lines were written: nothing was changed yet.
    const std::string begun = std::string(kJournalHeader) + "\ntree\t";
    record.unbegun =
        text.find('\n', begun.size()) == std::string::npos && (begun.starts_with(text) || text.starts_with(begun));
    return Fail(kJournalUnreadable, path);
  }
  record.cut = parsed.cut;
  record.entries.reserve(parsed.entries.size() - 1);
  for (std::size_t i = 1; i < parsed.entries.size(); ++i) {
    JournalEntry& e = parsed.entries[i];
    if (e.kind == JournalKind::kEnd) record.end = e.text;
    if (e.kind == JournalKind::kRollsBack) record.rollsBack = e.text;
    record.entries.push_back(std::move(e));
  }
  if (parsed.entries.front().text != treeId || treeId.empty()) return Fail(kJournalOfAnotherTree, path);
  return {};
}

std::string TreeIdentity(const Directory& root) {
  struct statfs fs {};
  struct statx sx {};
  if (::fstatfs(root.Fd(), &fs) != 0 ||
      ::statx(root.Fd(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0) {
    return {};
  }
  int fsid[2];
  static_assert(sizeof fsid == sizeof fs.f_fsid);
  std::memcpy(fsid, &fs.f_fsid, sizeof fsid);
  char text[128];
  // A file system without an identifier of its own is known by its device number.
  if (fsid[0] == 0 && fsid[1] == 0) {
    std::snprintf(text, sizeof text, "dev%" PRIx64,
                  static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)));
  } else {
    std::snprintf(text, sizeof text, "fs%08x%08x", static_cast<unsigned>(fsid[0]), static_cast<unsigned>(fsid[1]));
  }
  std::string id = text;
  std::snprintf(text, sizeof text, ":%" PRIu64, static_cast<std::uint64_t>(sx.stx_ino));
  id += text;
  if ((sx.stx_mask & STATX_BTIME) != 0) {
    std::snprintf(text, sizeof text, ":%" PRId64 ".%09u", static_cast<std::int64_t>(sx.stx_btime.tv_sec),
                  sx.stx_btime.tv_nsec);
    id += text;
  }
  return id;
}

std::string MountOf(const Directory& dir) {
  const UniqueFd fd(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
  std::string boot;
  struct statx sx {};
  if (!fd.Valid() || ReadText(fd.Get(), boot, 64) != 0 ||
      ::statx(dir.Fd(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0 ||
      (sx.stx_mask & STATX_MNT_ID) == 0) {
    return {};
  }
  while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
  return boot + ":" + std::to_string(sx.stx_mnt_id);
}

bool IsRunName(std::string_view name) {
  if (name.size() != 15 && name.size() != 18) return false;
  if (!IsDigits(name.substr(0, 8)) || name[8] != '-' || !IsDigits(name.substr(9, 6))) return false;
  return name.size() == 15 || (name[15] == '-' && IsDigits(name.substr(16, 2)));
}

std::vector<std::string> RunFolders(const Directory& backups) {
  std::vector<std::string> names;
  (void)ListNames(backups.Fd(), names, /*directoriesOnly=*/false);
  std::vector<std::string> runs;
  for (std::string& name : names) {
    if (IsRunName(name)) runs.push_back(std::move(name));
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

void SetRunEnd(const Directory& backups, const std::string& treeId, const std::string& run, std::string_view how) {
  Directory runDir;
  if (!IsRunName(run) || OpenBelow(backups, run + "/", runDir)) return;
  RunRecord record;
  if (ReadRunJournal(runDir, treeId, record)) return;  // only a run's own journal
  JournalEntry end;
  end.kind = JournalKind::kEnd;
  end.text = std::string(how);
  const std::string line = EntryLine(end) + "\n";
  const UniqueFd fd(::openat(runDir.Fd(), std::string(kJournalName).c_str(),
                             O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid() || !WriteAll(fd.Get(), line.data(), line.size())) return;
  (void)::fdatasync(fd.Get());
  // A rollback stands for its run's state: taking it back gives the run back, and the reverse.
  if (!record.rollsBack.empty() && record.rollsBack < run) {
    SetRunEnd(backups, treeId, record.rollsBack, how == "rolled back" ? "done" : "rolled back");
  }
}
