// Random install archives for property tests, whole and damaged.
#include "tests/harness/random_archives.h"

#include <climits>
#include <set>
#include <tuple>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/archive_model.h"
#include "tests/harness/install_tree.h"

namespace {

// The names of the directories an install makes in its root: an entry of the ROOT section with one
// of them would meet that directory, which is not what these cases are about.
std::set<std::string> TreeNames() {
  std::set<std::string> names;
  for (const std::string& dir : kInstallTreeDirs) names.insert(dir.substr(0, dir.find('/')));
  return names;
}

// The installer moves or rewrites files of these names after the sections: kept out of random names.
const std::set<std::string> kSpecialNames = {"tavrin.dat", "mbases.dat", "fbases.dat", "theme.ini"};

std::string RandomSafeName(Random& rng) {
  static const std::string kLetters = "abcdefghijklmnopqrstuvwxyz0123456789._-";
  static const std::set<std::string> kTreeNames = TreeNames();
  for (;;) {
    const std::size_t length = rng.Percent(10) ? 60 + rng.Below(21) : 1 + rng.Below(12);
    std::string name;
    for (std::size_t i = 0; i < length; ++i) {
      // Now and then a byte of 128 and up: a legal name byte that the console must still show safely.
      name.push_back(rng.Percent(8) ? static_cast<char>(128 + rng.Below(128)) : kLetters[rng.Below(kLetters.size())]);
    }
    if (!kTreeNames.contains(name) && !kSpecialNames.contains(name)) return name;
  }
}

// Turns a name into one the installer must refuse; the length byte may say more than 80.
void MakeUnsafe(Random& rng, EntryHeaderFields& fields) {
  switch (rng.Below(7)) {
    case 0: {
      const char control = rng.Percent(20) ? '\x7f' : static_cast<char>(rng.Below(32));
      fields.name.insert(rng.Below(static_cast<std::uint32_t>(fields.name.size()) + 1), 1, control);
      if (fields.name.size() > 80) fields.name.resize(80);
      break;
    }
    case 1:
      fields.name.insert(rng.Below(static_cast<std::uint32_t>(fields.name.size()) + 1), "\x1b[2J");
      break;
    case 2:
      fields.name = "../" + fields.name;
      break;
    case 3:
      fields.name = rng.Percent(50) ? "." : "..";
      break;
    case 4:
      fields.name.clear();
      break;
    case 5:
      fields.name += "/x";
      break;
    default:
      fields.name = std::string(80, 'n');
      fields.nameLength = 81 + static_cast<int>(rng.Below(175));
      break;
  }
  if (fields.name.size() > 80) fields.name.resize(80);
}

// One kind of damage, chosen at random, applied to the entries or the bytes.
std::string Damage(Random& rng, std::vector<PlannedEntry> entries, std::string& what) {
  const auto pick = [&] { return rng.Below(static_cast<std::uint32_t>(entries.size())); };
  switch (entries.empty() ? 3 : rng.Below(6)) {
    case 0: {
      const std::string bytes = Encode(entries);
      const auto entryBytes = static_cast<std::uint32_t>(bytes.size() - 11);
      const std::uint32_t at = rng.Percent(10) ? rng.Below(11) : 11 + rng.Below(entryBytes);
      what = "cut at " + std::to_string(at);
      return bytes.substr(0, at);
    }
    case 1: {
      PlannedEntry& e = entries[pick()];
      std::string magic = MagicBytes();
      magic[rng.Below(5)] ^= static_cast<char>(1 + rng.Below(255));
      e.fields.magic = magic;
      what = "bad magic";
      break;
    }
    case 2: {
      PlannedEntry& e = entries[pick()];
      const std::uint32_t kind = rng.Below(3);
      e.fields.size = kind == 0   ? -1 - static_cast<std::int32_t>(rng.Below(1000))
                      : kind == 1 ? INT32_MAX
                                  : e.fields.size + static_cast<std::int32_t>(rng.Below(101)) - 50;
      if (e.fields.size == static_cast<std::int32_t>(e.data.size())) e.fields.size += 1;
      what = "bad size " + std::to_string(e.fields.size);
      break;
    }
    case 3: {
      what = "bytes after the end";
      return Encode(entries) + rng.Bytes(1 + rng.Below(200));
    }
    case 4: {
      what = "archive version 2";
      std::string bytes = Encode(entries);
      bytes.replace(0, 11, EncodeArchiveHeader(2));
      return bytes;
    }
    default:
      what = "a cut header at the end";
      const std::string late = RawEntry({.name = "late", .size = 1, .section = "ROOT"}, "x");
      return Encode(entries) + late.substr(0, 1 + rng.Below(97));
  }
  return Encode(entries);
}

}  // namespace

std::vector<PlannedEntry> RandomEntries(Random& rng, bool smallOnly, bool withDataFiles) {
  std::vector<PlannedEntry> entries;
  if (withDataFiles) {
    for (const auto& [name, size, section] :
         {std::tuple{"tavrin.dat", 8192, "ROOT"}, {"mbases.dat", 768 * 2, "DATA"}, {"fbases.dat", 640, "DATA"}}) {
      PlannedEntry e;
      e.data = rng.Bytes(static_cast<std::size_t>(size));
      e.fields = {.name = name, .size = size, .section = section};
      entries.push_back(std::move(e));
    }
  }
  const std::uint32_t count = rng.Below(9);
  for (std::uint32_t i = 0; i < count; ++i) {
    PlannedEntry e;
    if (!entries.empty() && rng.Percent(15)) {
      e.fields.name = entries[rng.Below(static_cast<std::uint32_t>(entries.size()))].fields.name;  // a second one
    } else {
      e.fields.name = RandomSafeName(rng);
    }
    if (rng.Percent(15)) MakeUnsafe(rng, e.fields);
    const std::uint32_t section = rng.Below(100);
    if (section < 80) {
      e.fields.section = kStepSections[section % 6];
    } else if (section < 88) {
      e.fields.section = "OTHER";
    } else if (section < 94) {
      e.fields.section = "data";  // no install step selects it
    } else {
      e.fields.section = "DATA";
      e.fields.sectionLength = 7 + static_cast<int>(rng.Below(249));  // damaged: only "ALL" selects it
    }
    const std::size_t size = !smallOnly && rng.Percent(8) ? 65537 + rng.Below(100000) : rng.Below(2000);
    e.data = rng.Bytes(size);
    e.fields.size = static_cast<std::int32_t>(size);
    e.fields.executable = rng.Percent(30) ? static_cast<std::uint8_t>(1 + rng.Below(255)) : 0;
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string Encode(const std::vector<PlannedEntry>& entries) {
  std::string bytes = EncodeArchiveHeader();
  for (const PlannedEntry& e : entries) bytes += RawEntry(e.fields, e.data);
  return bytes;
}

std::string RandomArchive(Random& rng, bool withDataFiles, std::string& what) {
  const std::vector<PlannedEntry> entries = RandomEntries(rng, false, withDataFiles);
  what = std::to_string(entries.size()) + " entries";
  if (rng.Percent(33)) return Encode(entries);
  std::string damage;
  const std::string bytes = Damage(rng, entries, damage);
  what += ", " + damage;
  return bytes;
}
