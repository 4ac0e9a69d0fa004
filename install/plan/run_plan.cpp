// The plan of a run, made before anything is written.
#include "install/plan/run_plan.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "install/plan/install_dirs.h"
#include "support/files.h"
#include "support/open_file_ops.h"
#include "support/unique_fd.h"

namespace {

constexpr mode_t kSetId = S_ISUID | S_ISGID;
// What a journal line of a file takes, on the root's file system.
constexpr std::uint64_t kJournalBytesPerFile = 256;

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The nearest directory of `path` or above it that exists, and what stat(2) says of it.
bool NearestExisting(std::string path, std::string& found, struct stat& st) {
  for (;;) {
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      found = path;
      return true;
    }
    if (path.empty() || path == "/") return false;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    path.resize(slash + 1);
  }
}

// Whose a file or directory made in the directory `parent` becomes: run by root, the directory's
// owner when that is another user (the tree is his; nothing is given away); else the one running,
// who cannot give a file away.
void NewOwnerIn(const struct stat& parent, uid_t& uid, gid_t& gid) {
  if (::geteuid() == 0 && parent.st_uid != 0) {
    uid = parent.st_uid;
    gid = parent.st_gid;
  } else {
    uid = ::geteuid();
    gid = ::getegid();
  }
}

// What the plan asks of each directory, asked once however many files it holds.
class DirFacts {
 public:
  struct Nearest {
    bool there = false;  // some directory of the path, or above it, exists
    std::string found;   // the nearest that does
    struct stat st {};
    bool fsKnown = false;
    struct statvfs fs {};
  };
  // The directory, opened; nullptr when it is not there (yet).
  const Directory* Opened(const std::string& dir) {
    auto [it, fresh] = opened_.try_emplace(dir);
    if (fresh && OpenNamedDir(dir, it->second)) it->second = Directory();
    return it->second.Valid() ? &it->second : nullptr;
  }
  // The nearest existing directory of `dir` or above it, with its file system.
  const Nearest& NearestOf(const std::string& dir) {
    auto [it, fresh] = nearest_.try_emplace(dir);
    if (fresh) {
      Nearest& n = it->second;
      n.there = NearestExisting(dir, n.found, n.st);
      n.fsKnown = n.there && ::statvfs(n.found.c_str(), &n.fs) == 0;
    }
    return it->second;
  }

 private:
  std::map<std::string, Directory> opened_;
  std::map<std::string, Nearest> nearest_;
};

// Decides what the run does with `f`: its standing file (in `dir`, or none when the directory is
// still to be made) against the new one, whose bytes `sameBytes` compares with an open file.
void Decide(PlannedFile& f, DirFacts& facts, bool executable, mode_t umask,
            const std::function<bool(int fd)>& sameBytes, const KnownPlaced* known) {
  const Directory* dir = facts.Opened(f.dir);
  struct stat st {};
  if (dir == nullptr || ::fstatat(dir->Fd(), f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    f.action = PlannedFile::Action::kPlace;
    f.newMode = (executable ? 0755 : 0666) & ~umask;
    const DirFacts::Nearest& parent = facts.NearestOf(f.dir);
    if (parent.there) NewOwnerIn(parent.st, f.newUid, f.newGid);
    return;
  }
  f.oldMode = st.st_mode & 07777;
  f.oldUid = st.st_uid;
  f.oldGid = st.st_gid;
  f.oldSize = st.st_size;
  if (!S_ISREG(st.st_mode)) {
    // A link or special file gives way to a file of the run's.
    f.action = PlannedFile::Action::kReplace;
    f.content = true;
    f.newMode = (executable ? 0755 : 0666) & ~umask;
    f.newUid = ::geteuid();
    f.newGid = ::getegid();
    return;
  }
  // A replacement keeps the replaced file's owner and mode bits (never its set-id ones); a program
  // gets the archive's.
  f.newMode = executable ? 0755 & ~umask : f.oldMode & ~kSetId;
  f.newUid = st.st_uid;
  f.newGid = st.st_gid;
  // One who is not root cannot give a file to another: his new file is his.
  if (::geteuid() != 0 && st.st_uid != ::geteuid()) {
    f.newUid = ::geteuid();
    f.newGid = ::getegid();
  }
  f.mode = f.newMode != f.oldMode;
  f.owner = f.newUid != f.oldUid || f.newGid != f.oldGid;
  // The very file an earlier run placed from this archive holds the entry's bytes: not read again.
  if (known != nullptr && *known && (*known)(f.Path(), st)) {
    f.content = false;
  } else {
    UniqueFd fd;
    f.content = OpenRegularFile(*dir, f.name, ReadAccess::kOwnFileOnly, fd) || !sameBytes(fd.Get());
  }
  f.action = f.content || f.mode || f.owner ? PlannedFile::Action::kReplace : PlannedFile::Action::kLeave;
}

bool IsDataFileName(std::string_view name) {
  return name == kConfigFile || name == kMsgBasesFile || name == kFileBasesFile;
}

// Plans the files `tentative` lists (in the run's order, the same path perhaps more than once, the
// last one counting), each a path and how to decide it.
struct Tentative {
  PlannedFile file;
  bool executable = false;
  std::function<bool(int fd)> sameBytes;
  const KnownPlaced* known = nullptr;  // tells the very file an earlier run from the archive placed
};

// The room the files need on each file system, and what is free there.
void PlanRoom(RunPlan& plan, const std::string& root, DirFacts& facts) {
  std::map<unsigned long, PlannedRoom> byFileSystem;
  const auto account = [&](const std::string& dir, std::int64_t bytes) {
    const DirFacts::Nearest& nearest = facts.NearestOf(dir);
    if (!nearest.fsKnown) return;
    const struct statvfs& fs = nearest.fs;
    PlannedRoom& room = byFileSystem[fs.f_fsid];
    if (room.where.empty()) {
      room.where = nearest.found;
      room.free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    }
    const std::uint64_t block = fs.f_bsize > 0 ? fs.f_bsize : 4096;
    room.needed += (static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)) + block - 1) / block * block;
  };
  for (const PlannedFile& f : plan.files) {
    if (f.action == PlannedFile::Action::kLeave) continue;
    account(f.dir, f.size);
    // What is kept by a copy takes room in the run's folder: the data files, and files of another
    // file system than the root's.
    if (f.action == PlannedFile::Action::kReplace) account(root + "backup/", f.dataFile ? f.oldSize : 0);
  }
  account(root, static_cast<std::int64_t>(plan.files.size() * kJournalBytesPerFile));
  for (auto& [fsid, room] : byFileSystem) plan.room.push_back(room);
}

void Settle(RunPlan& plan, std::vector<Tentative>& tentative, mode_t umask, const std::string& root) {
  // The last of each path counts; those before it are passed over.
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < tentative.size(); ++i) last[tentative[i].file.Path()] = i;
  DirFacts facts;
  for (std::size_t i = 0; i < tentative.size(); ++i) {
    Tentative& t = tentative[i];
    if (last[t.file.Path()] != i) continue;
    Decide(t.file, facts, t.executable, umask, t.sameBytes, t.known);
    if (t.file.source == PlannedFile::Source::kStanding) {
      // Rewritten where it stands, it stays the owner's with its mode bits.
      t.file.newMode = t.file.oldMode;
      t.file.newUid = t.file.oldUid;
      t.file.newGid = t.file.oldGid;
      t.file.mode = t.file.owner = false;
      t.file.action = t.file.content ? PlannedFile::Action::kReplace : PlannedFile::Action::kLeave;
    }
    plan.files.push_back(std::move(t.file));
  }
  PlanRoom(plan, root, facts);
  for (const PlannedRoom& room : plan.room) {
    if (room.needed > room.free) plan.stoppers.push_back(RoomFailure(room));
  }
}

// The directories of the tree that are missing, with those on the way to them, in the order they
// are made, and whose each becomes.
std::vector<PlannedDir> MissingDirs(const InstallPlan& dirs) {
  std::vector<PlannedDir> out;
  std::set<std::string> seen;
  std::vector<TreeDir> all(std::begin(kTreeDirs), std::end(kTreeDirs));
  all.push_back(kThemeDefaultDir);
  for (const TreeDir& where : all) {
    std::string path = TreeDirPath(dirs, where);
    std::string found;
    struct stat parent {};
    if (!NearestExisting(path, found, parent)) found.assign(1, '/');
    if (found == path) continue;
    uid_t uid = 0;
    gid_t gid = 0;
    NewOwnerIn(parent, uid, gid);
    // Every directory between the one found and the path.
    for (std::size_t at = found.size(); at < path.size();) {
      const std::size_t slash = path.find('/', at);
      const std::string made = path.substr(0, slash + 1);
      if (seen.insert(made).second) out.push_back({made, uid, gid});
      at = slash + 1;
    }
  }
  return out;
}

}  // namespace

std::size_t RunPlan::Count(PlannedFile::Action action) const {
  return static_cast<std::size_t>(
      std::count_if(files.begin(), files.end(), [&](const PlannedFile& f) { return f.action == action; }));
}

const PlannedFile* RunPlan::OfEntry(std::size_t entry) const {
  for (const PlannedFile& f : files) {
    if (f.entry == entry) return &f;
  }
  return nullptr;
}

bool RunPlan::Changes() const {
  return !makeDirs.empty() || Count(PlannedFile::Action::kPlace) + Count(PlannedFile::Action::kReplace) > 0;
}

Failure RoomFailure(const PlannedRoom& room) {
  return Fail(kNoRoom, room.where,
              InParentheses(std::to_string((room.needed + 1023) / 1024) + " KiB needed, " +
                            std::to_string(room.free / 1024) + " KiB free"));
}

RunPlan PlanInstall(const InstallPlan& dirs, InstallArchive& archive, const std::vector<ArchiveEntry>& entries,
                    Utf8Console utf8Console, const KnownPlaced& known) {
  RunPlan plan;
  const mode_t umask = CurrentUmask();
  plan.makeDirs = MissingDirs(dirs);
  // The data files that will stand once the sections are in: the update reaches a file only while
  // those before it in its order stand.
  std::set<std::pair<DirBase, std::string>> brought;
  for (const ArchiveEntry& e : entries) {
    for (const InstallStep& step : kInstallSteps) {
      if (e.Section == step.Section && step.Destination.below.empty() && IsDataFileName(e.FileName)) {
        brought.insert({step.Destination.base, e.FileName});
      }
    }
  }
  const auto there = [&](DirBase base, std::string_view file) {
    const std::string path = TreeDirPath(dirs, {base, ""}) + std::string(file);
    return brought.count({base, std::string(file)}) != 0 || ::access(path.c_str(), F_OK) == 0;
  };
  std::vector<Tentative> tentative;
  for (const InstallStep& step : kInstallSteps) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ArchiveEntry& e = entries[i];
      if (e.Section != step.Section || !e.NameIsSafe) continue;
      Tentative& t = tentative.emplace_back();
      // theme.ini comes with the display files and is placed in the default theme.
      t.file.where =
          step.Destination == kThemeTextDir && e.FileName == kThemeSettingsFile ? kThemeDefaultDir : step.Destination;
      t.file.dir = TreeDirPath(dirs, t.file.where);
      t.file.name = e.FileName;
      t.file.entry = i;
      t.file.size = e.Size;
      t.file.dataFile = step.Destination.below.empty() && IsDataFileName(e.FileName) &&
                        (step.Destination.base == DirBase::Root) == (e.FileName == kConfigFile) &&
                        UpdateReaches(e.FileName, there);
      t.executable = e.Executable != 0;
      if (!t.file.dataFile) t.known = &known;
      const bool update = t.file.dataFile;
      t.sameBytes = [&archive, &e, &dirs, update, utf8Console](int fd) {
        if (!update) return archive.SameDataAs(e, fd);
        // A data file as the run puts it in place: the archive's copy updated, in memory.
        UniqueFd copy(static_cast<int>(::syscall(SYS_memfd_create, "data-file", MFD_CLOEXEC)));
        if (!copy.Valid() || archive.CopyDataOf(e, copy.Get()) != 0) return false;
        return UpdateDataFileInPlace(copy.Get(), e.FileName, dirs, utf8Console) && SameBytes(copy.Get(), fd);
      };
    }
  }
  // The release documents, from the working directory, after the sections.
  for (const std::string_view document : kReleaseDocuments) {
    UniqueFd source;
    struct stat st {};
    if (Failure f = OpenRegularFile(document, ReadAccess::kFollowLinks, source, &st); f) {
      // One that is not there is simply not copied; one that cannot be is told.
      if (f.code != ENOENT) plan.skipped.push_back(f);
      continue;
    }
    Tentative& t = tentative.emplace_back();
    t.file.source = PlannedFile::Source::kDocument;
    t.file.where = kDocsDir;
    t.file.dir = TreeDirPath(dirs, kDocsDir);
    t.file.name = std::string(document);
    t.file.size = st.st_size;
    auto shared = std::make_shared<UniqueFd>(std::move(source));
    t.sameBytes = [shared, st](int fd) {
      struct stat standing {};
      if (::fstat(fd, &standing) == 0 && SameFile(standing, st)) return true;  // the very document
      return SameBytes(shared->Get(), fd);
    };
  }
  // A data file the archive does not bring is updated where it stands, last, as far as the update
  // reaches: its bytes as the update leaves them, its owner and mode bits its own.
  for (const std::string_view name : {kConfigFile, kMsgBasesFile, kFileBasesFile}) {
    const DirBase base = name == kConfigFile ? DirBase::Root : DirBase::Data;
    const std::string path = TreeDirPath(dirs, {base, ""}) + std::string(name);
    struct stat st {};
    if (brought.count({base, std::string(name)}) != 0 || !UpdateReaches(name, there) ||
        ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    Tentative& t = tentative.emplace_back();
    t.file.where = {base, ""};
    t.file.dir = TreeDirPath(dirs, t.file.where);
    t.file.name = std::string(name);
    t.file.source = PlannedFile::Source::kStanding;
    t.file.dataFile = true;
    t.file.size = st.st_size;
    t.sameBytes = [&dirs, name, utf8Console](int fd) {
      UniqueFd copy(static_cast<int>(::syscall(SYS_memfd_create, "data-file", MFD_CLOEXEC)));
      struct stat standing {};
      if (!copy.Valid() || ::fstat(fd, &standing) != 0 || CopySparse(fd, copy.Get(), standing.st_size) != 0) {
        return false;
      }
      return UpdateDataFileInPlace(copy.Get(), name, dirs, utf8Console) && SameBytes(copy.Get(), fd);
    };
  }
  Settle(plan, tentative, umask, dirs.Root());
  return plan;
}

RunPlan PlanReplace(const Directory& root, const Directory& data, InstallArchive& archive,
                    const std::vector<ArchiveEntry>& entries) {
  RunPlan plan;
  const mode_t umask = CurrentUmask();
  std::vector<Tentative> tentative;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    const bool prompts = e.FileName == kPromptFile;
    if (!e.NameIsSafe || (!prompts && !IsExecutableName(e.FileName))) continue;
    Tentative& t = tentative.emplace_back();
    t.file.where = {prompts ? DirBase::Data : DirBase::Root, ""};
    t.file.dir = prompts ? data.Path() : root.Path();
    t.file.name = e.FileName;
    t.file.entry = i;
    t.file.size = e.Size;
    t.executable = e.Executable != 0;
    t.sameBytes = [&archive, &e](int fd) { return archive.SameDataAs(e, fd); };
  }
  Settle(plan, tentative, umask, root.Path());
  return plan;
}
