// What the finished runs of a tree placed, for a later run from the same archive.
#include "install/transaction/earlier_placements.h"

#include <algorithm>

#include "install/transaction/journal_entry.h"
#include "install/transaction/run_folder.h"
#include "install/transaction/run_journal.h"

namespace {

// Enough runs back for an install, the upgrades after it and their rollbacks.
constexpr std::size_t kRunsRead = 16;

std::string Time(const timespec& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec); }

}  // namespace

bool StillThePlacedFile(const FileIdentity& placed, const struct stat& st) {
  return placed.inode != 0 && placed.inode == st.st_ino && placed.size == st.st_size &&
         placed.seconds == st.st_mtim.tv_sec && placed.nanoseconds == st.st_mtim.tv_nsec;
}

std::string InstallStamp(const struct stat& archive, const std::vector<std::string>& layout) {
  std::string stamp = std::to_string(archive.st_ino) + ":" + std::to_string(archive.st_size) + ":" +
                      Time(archive.st_mtim) + ":" + Time(archive.st_ctim);
  for (const std::string& dir : layout) stamp += "\t" + dir;
  return stamp;
}

KnownFiles FilesPlacedBefore(const Directory& root, const std::string& stamp) {
  KnownFiles known;
  Directory backups;
  if (OpenBelow(root, std::string(kBackupDir) + "/", backups)) return known;
  const std::string treeId = TreeIdentity(root);
  const std::vector<std::string> runs = RunFolders(backups);
  std::size_t read = 0;
  for (auto run = runs.rbegin(); run != runs.rend() && read < kRunsRead; ++run, ++read) {
    Directory runDir;
    RunRecord record;
    if (OpenBelow(backups, *run + "/", runDir) || ReadRunJournal(runDir, treeId, record)) continue;
    if (record.end != "done" || record.cut) continue;
    const auto from = std::find_if(record.entries.begin(), record.entries.end(),
                                   [](const JournalEntry& e) { return e.kind == JournalKind::kFrom; });
    // A run without one (a rollback, a replace) is passed over; an install from another archive or
    // into another layout ends the search.
    if (from == record.entries.end()) continue;
    if (from->text != stamp) break;
    // The run's last word on each path counts: a file it placed and then moved on again is not there.
    for (auto e = record.entries.rbegin(); e != record.entries.rend(); ++e) {
      if (e->kind == JournalKind::kPlacing || e->kind == JournalKind::kPlaced)
        known.try_emplace(e->dir + e->name, e->id);
      if (e->kind == JournalKind::kGone) known.try_emplace(e->dir + e->name, FileIdentity{});
    }
  }
  return known;
}
