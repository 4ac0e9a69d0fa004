// Test archives: valid ones made with the packer's writer, and the raw pieces of damaged ones.
#pragma once

#include <string>
#include <vector>

#include "tools/tavpack/tav_format.h"

struct FixtureEntry {
  std::string name;
  std::string data;
  std::string section;
  bool executable = false;
};

// Writes a valid archive holding the entries in order; fails the current test on any error
// (including a name or section the writer refuses).
void WriteTestArchive(const std::string& path, const std::vector<FixtureEntry>& entries);

// The bytes of a valid archive holding the entries, for tests that damage them afterwards.
std::string TestArchiveBytes(const std::vector<FixtureEntry>& entries);

// An entry header and its data as bytes, with every field under the caller's control.
std::string RawEntry(const EntryHeaderFields& fields, const std::string& data);

// `size` bytes of a fixed pattern that differs from position to position (seeded by `seed`).
std::string PatternData(std::size_t size, unsigned seed = 1);

// A release-like package for end-to-end install tests: files in every section (an executable
// program, the three data files with a patterned tavrin.dat, the theme settings, a document).
std::vector<FixtureEntry> ReleasePackage();
