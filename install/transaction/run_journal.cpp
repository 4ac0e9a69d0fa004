// The journal of a run: written line by line as the run goes, read back to undo or roll it back.
#include "install/transaction/run_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "install/plan/install_dirs.h"
#include "support/io.h"

namespace {

constexpr std::string_view kHeader = "tavrin-install journal 1";

// A field as the journal holds it: no tab or line end inside.
std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
  }
  return out;
}

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(
        Unescape(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start)));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

std::string Octal(mode_t mode) {
  char octal[16];
  std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode & 07777));
  return octal;
}

// A directory as the journal names it: absolute, so that it is the same one from any working
// directory.
std::string Absolute(const std::string& dir) { return AbsoluteDir(dir); }

// A directory's identity: its device and inode.
std::string DirIdentity(const Directory& dir) {
  struct stat st {};
  if (::fstat(dir.Fd(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string Time(const timespec& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec); }

}  // namespace

Failure RunJournal::Begin(const Directory& runDir, const Directory& root) {
  const std::string name(kJournalName);
  fd_.Reset(::openat(runDir.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_.Valid()) return Fail(errno, runDir.PathOf(name));
  // Held while the run lives: another run on the tree leaves a journal alone that is still being
  // written (the lock goes with the process, also when it is killed).
  if (::flock(fd_.Get(), LOCK_EX) != 0) return Fail(errno, runDir.PathOf(name));
  // The header and the tree it belongs to, in one write: a journal copied or moved with its tree to
  // another one is never taken for that one's.
  Line(std::string(kHeader) + "\nroot\t" + Escape(Absolute(root.Path())) + "\t" + DirIdentity(root));
  // The journal is there before the first change, also after a power loss.
  const UniqueFd folder(::openat(runDir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int error = error_;
  if (error == 0 && (::fsync(fd_.Get()) != 0 || !folder.Valid() || ::fsync(folder.Get()) != 0)) error = errno;
  if (error == 0) return {};
  // No run begins without its journal, nor leaves one that tells of a run never begun.
  fd_.Reset();
  (void)::unlinkat(runDir.Fd(), name.c_str(), 0);
  return Fail(error, runDir.PathOf(name));
}

void RunJournal::Line(std::string line, bool synced) {
  if (!fd_.Valid() || error_ != 0) return;
  line += '\n';
  if (!WriteAll(fd_.Get(), line.data(), line.size()) || (synced && ::fdatasync(fd_.Get()) != 0)) {
    error_ = errno != 0 ? errno : EIO;
  }
}

void RunJournal::Made(const std::string& dir) { Line("made\t" + Escape(Absolute(dir))); }

void RunJournal::Making(const std::string& dir) { Line("making\t" + Escape(Absolute(dir))); }

void RunJournal::Writes(const std::string& dir, const std::string& place) {
  Line("writes\t" + Escape(Absolute(dir)) + "\t" + Escape(place));
}

void RunJournal::Placing(const std::string& dir, std::string_view name) {
  Line("placing\t" + Escape(Absolute(dir)) + "\t" + Escape(name));
}

void RunJournal::Kept(const std::string& dir, std::string_view name, const std::string& backupDir, mode_t mode) {
  // On the disk before the file loses its name to its replacement.
  Line("kept\t" + Escape(Absolute(dir)) + "\t" + Escape(name) + "\t" + Escape(Absolute(backupDir)) + "\t" + Octal(mode),
       true);
}

void RunJournal::Placed(const std::string& dir, std::string_view name, const struct stat& st) {
  Line("placed\t" + Escape(Absolute(dir)) + "\t" + Escape(name) + "\t" + FileIdentity(st));
}

void RunJournal::Mode(const std::string& dir, std::string_view name, mode_t mode) {
  Line("mode\t" + Escape(Absolute(dir)) + "\t" + Escape(name) + "\t" + Octal(mode), true);
}

void RunJournal::Gone(const std::string& dir, std::string_view name) {
  Line("gone\t" + Escape(Absolute(dir)) + "\t" + Escape(name));
}

void RunJournal::RollsBack(const std::string& run) { Line("rolls back\t" + Escape(run), true); }

void RunJournal::Moved(const std::string& fromDir, std::string_view name, const std::string& toDir,
                       const struct stat& st) {
  Line("moved\t" + Escape(Absolute(fromDir)) + "\t" + Escape(name) + "\t" + Escape(Absolute(toDir)) + "\t" +
           MovedIdentity(st),
       true);
}

void RunJournal::Chmod(const std::string& dir, std::string_view name, mode_t from, mode_t to) {
  Line("chmod\t" + Escape(Absolute(dir)) + "\t" + Escape(name) + "\t" + Octal(from) + "\t" + Octal(to), true);
}

void RunJournal::Removed(const std::string& dir, const struct stat& st) {
  Line("removed\t" + Escape(Absolute(dir)) + "\t" + Octal(st.st_mode) + "\t" + std::to_string(st.st_uid) + "\t" +
           std::to_string(st.st_gid),
       true);
}

void RunJournal::End(std::string_view how) {
  Line("end\t" + std::string(how));
  if (fd_.Valid()) (void)::fdatasync(fd_.Get());
  fd_.Reset();
}

mode_t JournalMode(const std::string& field) {
  return static_cast<mode_t>(std::strtoul(field.c_str(), nullptr, 8) & 07777);
}

unsigned long JournalNumber(const std::string& field) { return std::strtoul(field.c_str(), nullptr, 10); }

std::string FileIdentity(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         Time(st.st_mtim);
}

std::string MovedIdentity(const struct stat& st) { return std::to_string(st.st_size) + ":" + Time(st.st_mtim); }

namespace {

// Opens the journal of `runDir` for reading, when it is the run's own: a regular file of this
// user's (root's or his), in his private folder.
bool OpenOwnJournal(const Directory& runDir, UniqueFd& fd, struct stat& st) {
  // Never waiting on a pipe planted as one.
  fd.Reset(::openat(runDir.Fd(), std::string(kJournalName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

bool ReadRunJournal(const Directory& runDir, RunRecord& record, UniqueFd* lock) {
  UniqueFd fd;
  struct stat st {};
  std::string text;
  // A run still writing its journal holds it: not one to undo.
  if (!OpenOwnJournal(runDir, fd, st) || (lock != nullptr && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) ||
      ReadText(fd.Get(), text) != 0) {
    return false;
  }
  record = {};
  // Whole lines only: one cut short by a kill is not there.
  for (std::size_t start = 0, stop; (stop = text.find('\n', start)) != std::string::npos; start = stop + 1) {
    const std::string line = text.substr(start, stop - start);
    if (start == 0) {
      if (line != kHeader) return false;
      continue;
    }
    std::vector<std::string> fields = Fields(line);
    if (fields[0] == "end") record.end = fields.size() > 1 ? fields[1] : "end";
    if (fields[0] == "rolls back" && fields.size() == 2) record.rollsBack = fields[1];
    if (fields[0] == "root" && fields.size() == 3) record.rootIdentity = fields[2];
    record.lines.push_back(std::move(fields));
  }
  if (text.find('\n') == std::string::npos) return false;
  if (lock != nullptr) *lock = std::move(fd);
  return true;
}

bool UnbegunJournal(const Directory& runDir) {
  UniqueFd fd;
  struct stat st {};
  std::string text;
  return OpenOwnJournal(runDir, fd, st) && st.st_size <= static_cast<off_t>(kHeader.size()) &&
         ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 && ReadText(fd.Get(), text) == 0 && kHeader.starts_with(text);
}

std::vector<std::string> RunFolders(const Directory& backups) {
  std::vector<std::string> runs;
  const int fd = ::openat(backups.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
  if (listing == nullptr) {
    if (fd >= 0) ::close(fd);
    return runs;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") runs.push_back(name);
  }
  ::closedir(listing);
  std::sort(runs.begin(), runs.end());
  return runs;
}

bool OfTree(const RunRecord& record, const Directory& root) {
  return !record.rootIdentity.empty() && record.rootIdentity == DirIdentity(root);
}

void SetRunEnd(const Directory& backups, const std::string& run, std::string_view how) {
  Directory runDir;
  if (OpenBelow(backups, run + "/", runDir)) return;
  RunRecord record;
  if (!ReadRunJournal(runDir, record)) return;  // only a run's own journal
  const std::string line = "end\t" + std::string(how) + "\n";
  UniqueFd fd(::openat(runDir.Fd(), std::string(kJournalName).c_str(),
                       O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid() || !WriteAll(fd.Get(), line.data(), line.size())) return;
  (void)::fdatasync(fd.Get());
  // A rollback stands for its run's state: taking it back gives the run back, and the reverse.
  if (!record.rollsBack.empty() && record.rollsBack < run) {
    SetRunEnd(backups, record.rollsBack, how == "rolled back" ? "done" : "rolled back");
  }
}
