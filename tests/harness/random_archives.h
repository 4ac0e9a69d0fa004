// Random install archives for property tests: whole ones, and ones damaged one way at random (cut
// anywhere, a bad magic, a bad size, bytes after the end, another version, a cut header at the
// end), with now and then a name the installer must refuse, a second entry of the same name, a
// section no step selects or a damaged section length.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/tavpack/tav_format.h"

// std::mt19937 gives the same numbers everywhere; the standard distributions do not, so they are
// not used.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }
  bool Percent(std::uint32_t p) { return Below(100) < p; }
  std::string Bytes(std::size_t size) {
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(engine_());
    return out;
  }

 private:
  std::mt19937 engine_;
};

struct PlannedEntry {
  EntryHeaderFields fields;
  std::string data;  // the bytes stored after the header (fields.size may say otherwise)
};

// Up to eight random entries, small only (below 2000 bytes) when smallOnly; with the package's three
// data files first when withDataFiles, so that an install that gets through its sections has them to
// update. No name is that of a directory of the installed tree or of a file the install moves or
// rewrites after its sections.
std::vector<PlannedEntry> RandomEntries(Random& rng, bool smallOnly, bool withDataFiles);

// The archive of the entries, as they are planned.
std::string Encode(const std::vector<PlannedEntry>& entries);

// A random archive: whole in about a third of the cases, else damaged one way; `what` says which.
std::string RandomArchive(Random& rng, bool withDataFiles, std::string& what);
