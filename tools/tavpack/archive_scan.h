// Walks a whole install archive for the packer's list and verify commands, noting every fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScannedEntry {
  std::string name;  // the stored text (a damaged length byte above 80 is cut to 80)
  std::int32_t size = 0;
  bool executable = false;
  std::string section;
  std::int64_t offset = 0;  // of the entry header
};

struct ArchiveScan {
  bool opened = false;                // the file could be read and its archive header is valid
  std::vector<ScannedEntry> entries;  // every whole entry, in file order
  std::int64_t dataBytes = 0;         // the sum of their sizes
  std::vector<std::string> problems;  // one line each; empty for a sound archive
};

// Reads the headers and seeks over the data. Problems: a missing or short archive header, wrong
// magic or version, a truncated or damaged entry header, a negative size, truncated data, an
// unsafe entry name or an over-long name or section length byte, bytes after the last whole entry.
// The walk stops at the first fault that hides where the next entry starts.
ArchiveScan ScanArchive(const std::string& path);

// The name with control bytes shown as \xNN, so that a listing cannot drive the terminal.
std::string PrintableName(const std::string& name);
