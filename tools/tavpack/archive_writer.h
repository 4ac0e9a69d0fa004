// Writes install archives: the header, then one entry (header and data) after another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/failure.h"
#include "support/replacement_file.h"

// The archive appears at its path only when Finish() succeeds; until then, or after any failure,
// an existing file of that name stays as it was. Every operation hands up the Failure that ended it
// (codes of support/failure.h and tools/tavpack/pack_failure.h); after a failure only Abandon() or
// destruction is useful.
class ArchiveWriter {
 public:
  // Starts the archive and writes its header; the failure names the archive or its directory.
  [[nodiscard]] Failure Create(const std::string& path);
  // Adds an entry holding `data`. Refuses a name or section the installer could not use
  // (kUnusableName, kUnusableSection, naming the entry) and data over 2 GiB - 1 bytes (kEntryTooLarge).
  [[nodiscard]] Failure AddData(std::string_view name, std::string_view section, bool executable,
                                std::string_view data);
  // Adds an entry holding the contents of the regular file at `source` (links followed), as large as
  // it was when opened: refuses the same as AddData, naming the file, and fails with
  // kShrankWhilePacked when the file ends before that size.
  [[nodiscard]] Failure AddFile(std::string_view name, std::string_view section, bool executable,
                                const std::string& source);
  // Appends bytes as they are, for deliberately damaged archives.
  [[nodiscard]] Failure AddRaw(std::string_view bytes);
  // Puts the complete archive in place.
  [[nodiscard]] Failure Finish();
  void Abandon() { file_.Abandon(); }

 private:
  // `label` names the entry in a failure: the entry's name, or the file it is made from.
  Failure AddHeader(std::string_view name, std::string_view section, bool executable, std::int64_t size,
                    std::string_view label);
  // The archive abandoned, and the failure handed on.
  Failure Abandoned(Failure failure);

  Directory dir_;      // where the archive goes: its file is made through it
  FileWrites writes_;  // the packer's one file
  ReplacementFile file_{writes_};
  std::string path_;
};
