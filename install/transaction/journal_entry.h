// The lines of a run's journal as the program knows them: one kind per line, each with its fields,
// said once in one table (journal_entry.cpp) that both the writing and the reading follow. Every
// reader works on these entries, never on fields by position: a new kind is one row in the table
// and one enumerator, and the compiler then asks for its case wherever entries are acted on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "install/transaction/file_identity.h"

inline constexpr std::string_view kJournalHeader = "tavrin-install journal 2";

enum class JournalKind {
  kTree,       // the tree the journal belongs to: its root (dir) and identity (text)
  kBoot,       // the run began at (since) in the system's boot named (text)
  kRollsBack,  // the run is a rollback of the run folder named (text)
  kFrom,       // the run installs from the archive and into the layout that (text) stamps
  kMaking,     // the directory (dir) is about to be made
  kMade,       // the directory (dir) was made by the run
  kWrites,     // the run places files in the directory (dir), kept at a place in its folder (text)
  kWillPlace,  // a file may be placed at (dir, name) where none stands: on the disk before it is
  kPlacing,    // a new file (id) is about to take the name (dir, name) where none stands
  kKept,       // the file at (dir, name), of mode bits (mode), is kept in the folder (other) as (id)
  kWriting,    // the file (id) at (dir, name) is about to be written in place (its inode stays)
  kPlaced,     // the file at (dir, name) was written in place and is now (id)
  kMode,       // the set-id file (id) at (dir, name) is about to lose them: its bits were (mode)
  kGone,       // the run's file at (dir, name) left that name (moved on by the run)
  kMoved,      // a rollback moved the file at (dir, name) to the directory (other); it is now (id)
  kChmod,      // a rollback changed the mode bits of the file (id) at (dir, name) from (mode) to (modeTo)
  kRemoved,    // a rollback removed the empty directory (dir), of mode bits (mode), owner (uid, gid)
  kEnd,        // the run ended: "done", "undone", "rolled back" (text)
};

struct JournalEntry {
  JournalKind kind = JournalKind::kEnd;
  std::string dir;    // an absolute directory, ending in '/'
  std::string name;   // a file in it: no '/', not "." or ".."
  std::string other;  // a second absolute directory (kKept, kMoved)
  std::string text;   // the kind's words (kTree, kRollsBack, kWrites, kEnd)
  mode_t mode = 0;
  mode_t modeTo = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  FileIdentity id;
  std::int64_t sinceSeconds = 0;  // a time (kBoot)
  std::int64_t sinceNanoseconds = 0;
};

// The entry's line, without its line feed: its kind's word and its fields, tab-separated, with
// tabs, line feeds and backslashes in a field escaped.
std::string EntryLine(const JournalEntry& entry);

// A journal's text read back: its entries in order, up to the first line that is not whole or not
// well formed (a kill cut it, or the bytes are not the program's: what comes before it is what the
// run did). False when the text has no whole header or its second line is not the tree's. Linear
// in the length of the text.
struct JournalText {
  std::vector<JournalEntry> entries;  // the tree line first
  bool cut = false;                   // a line that is not well formed ended the reading early
};
bool ParseJournalText(std::string_view text, JournalText& out);

// A directory (absolute, ending in '/') as a journal names it: without empty or "." components, and
// with ".." resolved through the file system (its real path) where one is left.
std::string JournalPath(std::string_view dir);

// Whether `path` is a directory as a journal names one: absolute, ending in '/', without an empty,
// "." or ".." component.
bool IsJournalDir(std::string_view path);
