// Fuzzes the journal reader: whatever the bytes, ParseJournalText reads entries only from whole
// lines after the header, the tree's first; every entry it read, written again with EntryLine,
// reads back as the same entry; and the undo's steps are made from the entries, both for an undo
// and for a rollback, without looking at the file system.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "install/transaction/journal_entry.h"
#include "install/transaction/undo_steps.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_journal: %s\n", what.c_str());
  std::abort();
}

bool SameEntry(const JournalEntry& a, const JournalEntry& b) {
  return a.kind == b.kind && a.dir == b.dir && a.name == b.name && a.other == b.other && a.text == b.text &&
         a.mode == b.mode && a.modeTo == b.modeTo && a.uid == b.uid && a.gid == b.gid && a.id == b.id &&
         a.sinceSeconds == b.sinceSeconds && a.sinceNanoseconds == b.sinceNanoseconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  JournalText parsed;
  const bool read = ParseJournalText(text, parsed);
  if (read == parsed.entries.empty()) Fail("its answer is not whether it read entries");
  if (!read) return 0;
  if (!text.starts_with(std::string(kJournalHeader) + "\n")) Fail("entries read without the header");
  // One whole line each, after the header's.
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (lines < parsed.entries.size() + 1) Fail("more entries than whole lines");
  if (!parsed.cut && lines != parsed.entries.size() + 1) Fail("lines left unread though not cut");
  for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
    if ((parsed.entries[i].kind == JournalKind::kTree) != (i == 0)) Fail("a tree line not first, or not only there");
  }

  std::string again = std::string(kJournalHeader) + "\n";
  for (const JournalEntry& e : parsed.entries) again += EntryLine(e) + "\n";
  JournalText reread;
  if (!ParseJournalText(again, reread) || reread.cut || reread.entries.size() != parsed.entries.size()) {
    Fail("the entries written again do not read back whole");
  }
  for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
    if (!SameEntry(parsed.entries[i], reread.entries[i])) {
      Fail("entry " + std::to_string(i) + " reads back as another: " + EntryLine(reread.entries[i]));
    }
  }

  UndoTarget undo;
  undo.root = "/nonexistent-root/";
  undo.remounted = (size & 1) != 0;
  (void)StepsToUndo(parsed.entries, undo);
  UndoTarget rollback = undo;
  rollback.into = "/nonexistent-root/backup/20261215-143000/";
  rollback.aside = rollback.into;
  (void)StepsToUndo(parsed.entries, rollback);
  return 0;
}
