// Writes install archives: the header, then one entry (header and data) after another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/replacement_file.h"

// The archive appears at its path only when Finish() succeeds; until then, or after any failure,
// an existing file of that name stays as it was. Every operation returns false with a message in
// `error` when it fails; after a failure only Abandon() or destruction is useful.
class ArchiveWriter {
 public:
  // Starts the archive and writes its header.
  bool Create(const std::string& path, std::string& error);
  // Adds an entry holding `data`. Refuses names and sections the installer could not use.
  bool AddData(std::string_view name, std::string_view section, bool executable, std::string_view data,
               std::string& error);
  // Adds an entry holding the contents of the file at `source` (at most 2 GiB - 1 bytes).
  bool AddFile(std::string_view name, std::string_view section, bool executable, const std::string& source,
               std::string& error);
  // Appends bytes as they are, for deliberately damaged archives.
  bool AddRaw(std::string_view bytes, std::string& error);
  // Puts the complete archive in place.
  bool Finish(std::string& error);
  void Abandon() { file_.Abandon(); }

 private:
  // `label` names the entry in a message: the entry's name, or the file it is made from.
  bool AddHeader(std::string_view name, std::string_view section, bool executable, std::int64_t size,
                 std::string_view label, std::string& error);
  bool Fail(std::string& error, const std::string& what);

  ReplacementFile file_;
  std::string path_;
};
