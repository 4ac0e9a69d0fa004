// Walks a whole install archive for the packer's list and verify commands, noting every fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/failure.h"

struct ScannedEntry {
  std::string name;  // the stored text (a damaged length byte above 80 is cut to 80)
  std::int32_t size = 0;
  bool executable = false;
  std::string section;
  std::int64_t offset = 0;  // of the entry header
};

struct ArchiveScan {
  std::vector<ScannedEntry> entries;  // every whole entry, in file order
  std::int64_t dataBytes = 0;         // the sum of their sizes
  std::vector<Failure> problems;      // in the order found, each naming the archive; none for a sound one
};

// Reads the headers and seeks over the data. The problems, each a Failure naming the archive: the
// code of an open or read that failed (a file that is no regular file: kNotRegularFile or EISDIR);
// kNotAnArchive for a short archive header, wrong magic or version; kArchiveDamaged for a damaged or
// truncated entry header or bytes after the last whole entry; kEntryDamaged for a negative size,
// truncated data or a length byte over its field; kUnusableName (tools/tavpack/pack_failure.h) for
// an unsafe entry name. An entry's detail names it and its offset. The walk stops at the first fault
// that hides where the next entry starts.
ArchiveScan ScanArchive(const std::string& path);
