// The journal of a run, and the undoing of a run that was killed.
#include "install/run_journal.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cstdio>
#include <string>

#include "support/console.h"
#include "support/hidden_names.h"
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

// Reads a whole small file of the run's folder.
bool ReadJournal(const Directory& dir, std::string& text) {
  UniqueFd fd(::openat(dir.Fd(), std::string(kJournalName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return false;
  struct stat st {};
  // Only the run's own journal: root's or this user's, in his private folder.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return ReadToEnd(fd.Get(), [&](const char* data, std::size_t count) {
           text.append(data, count);
           return 0;
         }) == 0;
}

// Undoes the files of the run a journal tells of, last change first. A name placed and then kept
// (it came to stand there meanwhile) is the kept one's.
void UndoFiles(const std::vector<std::vector<std::string>>& lines) {
  std::vector<std::string> kept;
  for (const std::vector<std::string>& f : lines) {
    if (f[0] == "kept" && f.size() == 5) kept.push_back(f[1] + '\0' + f[2]);
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::vector<std::string>& f = *line;
    Directory dir;
    if (f[0] == "placing" && f.size() == 3 && std::find(kept.begin(), kept.end(), f[1] + '\0' + f[2]) != kept.end()) {
      continue;
    }
    if (f[0] == "placing" && f.size() == 3 && !OpenNamedDir(f[1], dir)) {
      struct stat st {};
      // Only what could be the run's file: a regular file or a link, never a directory.
      if (::fstatat(dir.Fd(), f[2].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
        (void)::unlinkat(dir.Fd(), f[2].c_str(), 0);
      }
    } else if (f[0] == "mode" && f.size() == 4 && !OpenNamedDir(f[1], dir)) {
      // A set-id program the run disarmed gets its bits back, when it is still the one that lost them.
      const mode_t mode = static_cast<mode_t>(std::stoul(f[3], nullptr, 8));
      UniqueFd fd(::openat(dir.Fd(), f[2].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat st {};
      if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
          (st.st_mode & 07777) == (mode & ~mode_t{S_ISUID | S_ISGID})) {
        (void)::fchmod(fd.Get(), mode);
      }
    } else if (f[0] == "kept" && f.size() == 5 && !OpenNamedDir(f[1], dir)) {
      Directory backup;
      if (OpenNamedDir(f[3], backup)) continue;
      if (::renameat(backup.Fd(), f[2].c_str(), dir.Fd(), f[2].c_str()) != 0) continue;
      // Killed between keeping a file by a link and replacing it: both names are the one file, and
      // the rename left them both.
      struct stat there {};
      struct stat back {};
      if (::fstatat(backup.Fd(), f[2].c_str(), &back, AT_SYMLINK_NOFOLLOW) == 0 &&
          ::fstatat(dir.Fd(), f[2].c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && back.st_ino == there.st_ino &&
          back.st_dev == there.st_dev) {
        (void)::unlinkat(backup.Fd(), f[2].c_str(), 0);
      }
      const mode_t mode = static_cast<mode_t>(std::stoul(f[4], nullptr, 8));
      if ((mode & (S_ISUID | S_ISGID)) != 0) {
        UniqueFd fd(::openat(dir.Fd(), f[2].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd.Get(), mode);
      }
    }
  }
}

// Takes away the empty folders below `dir`, deepest first.
void RemoveEmptyFolders(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
  if (listing == nullptr) {
    if (fd >= 0) ::close(fd);
    return;
  }
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && entry->d_type == DT_DIR) folders.push_back(name);
  }
  for (const std::string& name : folders) {
    UniqueFd below(::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (below.Valid()) RemoveEmptyFolders(below.Get());
    (void)::unlinkat(::dirfd(listing), name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(listing);
}

// Takes away the directories the run made, last first, each while empty.
void UndoDirectories(const std::vector<std::vector<std::string>>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if ((*line)[0] == "made" && line->size() == 2) (void)::rmdir((*line)[1].c_str());
  }
}

}  // namespace

Failure RunJournal::Begin(const Directory& runDir) {
  const std::string name(kJournalName);
  fd_.Reset(::openat(runDir.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_.Valid()) return Fail(errno, runDir.PathOf(name));
  Line(std::string(kHeader));
  // The journal is there before the first change, also after a power loss.
  const UniqueFd folder(::openat(runDir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (::fsync(fd_.Get()) != 0 || !folder.Valid() || ::fsync(folder.Get()) != 0) return Fail(errno, runDir.PathOf(name));
  return {};
}

void RunJournal::Line(std::string line) {
  if (!fd_.Valid()) return;
  line += '\n';
  (void)WriteAll(fd_.Get(), line.data(), line.size());
}

void RunJournal::Made(const std::string& dir) { Line("made\t" + Escape(dir)); }

void RunJournal::Writes(const std::string& dir) { Line("writes\t" + Escape(dir)); }

void RunJournal::Placing(const std::string& dir, std::string_view name) {
  Line("placing\t" + Escape(dir) + "\t" + Escape(name));
}

void RunJournal::Kept(const std::string& dir, std::string_view name, const std::string& backupDir, mode_t mode) {
  char octal[16];
  std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode & 07777));
  Line("kept\t" + Escape(dir) + "\t" + Escape(name) + "\t" + Escape(backupDir) + "\t" + octal);
}

void RunJournal::Placed(const std::string& dir, std::string_view name, const struct stat& st) {
  Line("placed\t" + Escape(dir) + "\t" + Escape(name) + "\t" + std::to_string(st.st_dev) + ":" +
       std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
       std::to_string(st.st_mtim.tv_nsec));
}

void RunJournal::Mode(const std::string& dir, std::string_view name, mode_t mode) {
  char octal[16];
  std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode & 07777));
  Line("mode\t" + Escape(dir) + "\t" + Escape(name) + "\t" + octal);
}

void RunJournal::Gone(const std::string& dir, std::string_view name) {
  Line("gone\t" + Escape(dir) + "\t" + Escape(name));
}

void RunJournal::End(std::string_view how) {
  Line("end\t" + std::string(how));
  if (fd_.Valid()) (void)::fdatasync(fd_.Get());
  fd_.Reset();
}

namespace {

// The names of the run folders in backup/, the newest last.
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

// A file's identity as the journal writes it after placing it.
std::string IdentityOf(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The journal's lines after its header, and how it ended ("" while it has no end).
bool ParseJournal(const std::string& text, std::vector<std::vector<std::string>>& lines, std::string& end) {
  for (std::size_t start = 0, stop; (stop = text.find('\n', start)) != std::string::npos; start = stop + 1) {
    const std::string line = text.substr(start, stop - start);
    if (start == 0) {
      if (line != kHeader) return false;
      continue;
    }
    std::vector<std::string> fields = Fields(line);
    if (fields[0] == "end") end = fields.size() > 1 ? fields[1] : "end";
    lines.push_back(std::move(fields));
  }
  return true;
}

}  // namespace

Rollback RollBackFinishedRun(const std::string& root, const std::string& run, bool force, std::string& rolled) {
  Directory rootDir;
  Directory backups;
  if (OpenNamedDir(root, rootDir) || OpenBelow(rootDir, "backup/", backups)) return Rollback::kNone;
  struct stat st {};
  if (::fstat(backups.Fd(), &st) != 0 || st.st_uid != ::geteuid()) return Rollback::kNone;
  std::vector<std::string> runs = run.empty() ? RunFolders(backups) : std::vector<std::string>{run};
  std::reverse(runs.begin(), runs.end());  // the newest first
  for (const std::string& name : runs) {
    Directory runDir;
    std::string text;
    std::vector<std::vector<std::string>> lines;
    std::string end;
    if (OpenBelow(backups, name + "/", runDir) || !ReadJournal(runDir, text) || !ParseJournal(text, lines, end))
      continue;
    if (end != "done") continue;  // unfinished (undone by any run first), or rolled back already
    // What the run left standing, as it left it.
    std::vector<std::pair<std::string, std::string>> placed;  // path, identity
    for (const std::vector<std::string>& f : lines) {
      if ((f[0] != "placed" || f.size() != 4) && (f[0] != "gone" || f.size() != 3)) continue;
      const std::string path = f[1] + f[2];
      std::erase_if(placed, [&](const auto& p) { return p.first == path; });
      if (f[0] == "placed") placed.emplace_back(path, f[3]);
    }
    bool changed = false;
    for (const auto& [path, identity] : placed) {
      struct stat now {};
      if (::lstat(path.c_str(), &now) != 0 || IdentityOf(now) != identity) {
        changed = true;
        const std::string told = "install: " + path + ": changed since the run, not rolled back\n";
        (void)WriteAll(STDERR_FILENO, told.data(), told.size());
      }
    }
    if (changed && !force) return Rollback::kChanged;
    UndoFiles(lines);
    UndoDirectories(lines);
    const std::string line = "end\trolled back\n";
    UniqueFd fd(::openat(runDir.Fd(), std::string(kJournalName).c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Valid()) (void)WriteAll(fd.Get(), line.data(), line.size());
    rolled = runDir.Path();
    return Rollback::kDone;
  }
  return Rollback::kNone;
}

int RecoverUnfinishedRuns(const std::string& root) {
  Directory rootDir;
  Directory backups;
  if (OpenNamedDir(root, rootDir) || OpenBelow(rootDir, "backup/", backups)) return 0;
  struct stat st {};
  if (::fstat(backups.Fd(), &st) != 0 || st.st_uid != ::geteuid()) return 0;  // not this user's backup
  const std::vector<std::string> runs = RunFolders(backups);
  int undone = 0;
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    Directory runDir;
    std::string text;
    if (OpenBelow(backups, *run + "/", runDir) || !ReadJournal(runDir, text)) continue;
    std::vector<std::vector<std::string>> lines;
    std::string end;
    if (!ParseJournal(text, lines, end) || !end.empty() || lines.empty()) continue;
    UndoFiles(lines);
    // The killed process's hidden names beside the files it was writing go too.
    std::vector<std::string> dirs;
    for (const std::vector<std::string>& f : lines) {
      const bool names = f[0] == "placing" || f[0] == "kept" || f[0] == "writes";
      if (names && f.size() >= 2 && std::find(dirs.begin(), dirs.end(), f[1]) == dirs.end()) {
        dirs.push_back(f[1]);
      }
    }
    for (const std::string& path : dirs) {
      Directory dir;
      if (!OpenNamedDir(path, dir)) RemoveEveryLeftover(dir);
    }
    // Nothing is kept any more: the journal and its folder go, and then what the run made (a
    // fresh install's root too).
    (void)::unlinkat(runDir.Fd(), std::string(kJournalName).c_str(), 0);
    RemoveEmptyFolders(runDir.Fd());
    (void)::unlinkat(backups.Fd(), run->c_str(), AT_REMOVEDIR);
    (void)::unlinkat(rootDir.Fd(), "backup", AT_REMOVEDIR);
    UndoDirectories(lines);
    // Through the console: while the full-screen installer owns the terminal it waits until then.
    ReportCause(Fail(kUnfinishedRunUndone, runDir.Path()));
    ++undone;
  }
  return undone;
}
