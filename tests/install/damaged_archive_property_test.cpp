// Property test, end to end: random archives, whole and damaged (cut anywhere, a bad magic, a bad
// size, bytes after the end, control characters and other unsafe names, injected read errors),
// through install extract and install auto of the real program. A model of the format written here
// from its description predicts each run; the checks: the file set is exact (contents and the
// executable bit too), nothing beside the target changes, the output is what the model says, the
// status is non-zero exactly when the walk did not end cleanly or an entry failed, and standard
// output holds no byte below 32 but line ends (nor 127, nor 128-159).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

#include "tests/harness/archive_fixture.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

constexpr std::uint32_t kSeed = 20260611;  // fixed, so that a failure can be run again as it was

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

// ---- Building the cases ----

struct PlannedEntry {
  EntryHeaderFields fields;
  std::string data;  // the bytes stored after the header (fields.size may say otherwise)
};

// Names of the directories an install makes in its root: an entry of the ROOT section with one of
// them would meet that directory, which is not what these cases are about.
const std::set<std::string> kTreeNames = {"data",   "docs",      "logs",     "msgs",    "files",
                                          "themes", "semaphore", "localqwk", "echomail"};
// The installer moves or rewrites files of these names after the sections: kept out of random names.
const std::set<std::string> kSpecialNames = {"tavrin.dat", "mbases.dat", "fbases.dat", "theme.ini"};

std::string RandomSafeName(Random& rng) {
  static const std::string kLetters = "abcdefghijklmnopqrstuvwxyz0123456789._-";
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

const char* const kSections[] = {"ROOT", "DATA", "TEXT", "MENUS", "SCRIPT", "DOCS"};

// Random entries; with the package's three data files first when withDataFiles, so that an install
// that gets through its sections has them to update.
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
      e.fields.section = kSections[section % 6];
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

// ---- The model ----

struct ModelEntry {
  std::string name;  // as the reader shows it: the length byte cut to 80
  bool safe = false;
  std::int32_t size = 0;
  bool executable = false;
  std::string section;
  int sectionLength = 0;
  std::int64_t dataStart = 0;
};

enum class WalkEnd { kClean, kDamaged, kReadError };

// Read errors are injected into the n-th positioned read of the archive (counted over the whole
// run, the header read of each open included), or into its first in-kernel data copy.
struct Injection {
  int preadNumber = 0;  // 0: none
  bool firstCopy = false;
};

std::uint32_t Le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

bool NameIsSafe(const std::string& name, int lengthByte) {
  if (lengthByte > 80 || name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 32 || byte == 127) return false;
  }
  return true;
}

// The run's state the model carries between opens: the reads counted so far.
struct ModelRun {
  const std::string& bytes;
  Injection injection;
  int preads = 0;
  bool copyDone = false;     // the first data copy has happened (and, injected, failed)
  bool injectedHit = false;  // a failure came from the injected read error

  // True when this read fails.
  bool Read() {
    if (++preads != injection.preadNumber) return false;
    injectedHit = true;
    return true;
  }

  // Opening: false when the header is refused; `error` says whether by an injected read error.
  bool Open() {
    if (Read()) return false;
    return bytes.size() >= 11 && bytes.compare(0, 5, MagicBytes()) == 0 && bytes[5] == 3 && bytes[6] == 0;
  }

  // Walks from the first entry; hands each delivered entry to take(entry), which returns false to
  // stop the walk (an install step stops at its first failure). The walk's end, when it ended.
  template <typename Take>
  std::optional<WalkEnd> Walk(std::string_view selection, Take take) {
    std::int64_t at = 11;
    const auto size = static_cast<std::int64_t>(bytes.size());
    bool negative = false;
    for (;;) {
      if (Read()) return WalkEnd::kReadError;
      if (at == size) return negative ? WalkEnd::kDamaged : WalkEnd::kClean;
      if (at > size || size - at < 98) return WalkEnd::kDamaged;
      if (bytes.compare(static_cast<std::size_t>(at), 5, MagicBytes()) != 0) return WalkEnd::kDamaged;
      const auto h = static_cast<std::size_t>(at);
      ModelEntry e;
      const int nameLength = static_cast<unsigned char>(bytes[h + 5]);
      e.name = bytes.substr(h + 6, static_cast<std::size_t>(std::min(nameLength, 80)));
      e.safe = NameIsSafe(e.name, nameLength);
      e.size = static_cast<std::int32_t>(Le32(bytes, h + 86));
      e.executable = bytes[h + 90] != 0;
      e.sectionLength = static_cast<unsigned char>(bytes[h + 91]);
      e.section = bytes.substr(h + 92, static_cast<std::size_t>(std::min(e.sectionLength, 6)));
      e.dataStart = at + 98;
      negative = negative || e.size < 0;
      const bool selected = selection == "ALL" || (e.sectionLength <= 6 && e.section == selection);
      if (selected) {
        if (!take(e)) return std::nullopt;
      } else if (e.size < 0) {
        return WalkEnd::kDamaged;
      }
      at = e.dataStart + std::max<std::int32_t>(e.size, 0);
    }
  }

  // Extracting an entry: its contents when it is written, nothing when it fails.
  std::optional<std::string> Extract(const ModelEntry& e) {
    if (!e.safe || e.size < 0) return std::nullopt;
    if (e.size > 0 && !copyDone) {
      copyDone = true;
      if (injection.firstCopy) {
        injectedHit = true;
        return std::nullopt;
      }
    }
    if (e.dataStart + e.size > static_cast<std::int64_t>(bytes.size())) return std::nullopt;
    return bytes.substr(static_cast<std::size_t>(e.dataStart), static_cast<std::size_t>(e.size));
  }
};

struct ExpectedFile {
  std::string content;
  bool executable = false;
  bool checkContent = true;  // false for the data files an install has updated
};

// The escapes the console shows for bytes below 32, 127 and 128-159.
std::string Shown(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127 && (byte < 128 || byte > 159)) {
      out.push_back(c);
    } else {
      out += {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
              static_cast<char>('0' + (byte & 7))};
    }
  }
  return out;
}

std::string ListLine(const std::string& path, bool ok) {
  const std::string shown = Shown(path);
  const std::string fitted =
      shown.size() <= 62 ? shown + std::string(62 - shown.size(), ' ') : ".." + shown.substr(shown.size() - 60);
  std::string line = "Extracting: " + fitted + (ok ? "OK\n" : "ERROR\n");
  if (!ok) line += "\nError occured extracting file. Disk full or access denied?\n\n";
  return line;
}

// ---- Running and checking ----

// Everything in a directory tree but what lies under `skip`: paths, contents, modes.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& skip) {
  std::map<std::string, std::string> out;
  std::string listing = ListTree(root);
  for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string path = listing.substr(start, end - start);
    if (path.starts_with(skip)) continue;
    struct stat st {};
    ::lstat((root + "/" + path).c_str(), &st);
    out[path] = std::to_string(st.st_mode) + ":" + (path.ends_with('/') ? "" : ReadFileOrFail(root + "/" + path));
  }
  return out;
}

// The tree under `root` as ListTree shows it, and each file's contents and executable bit.
void ExpectTree(const std::string& root, const std::set<std::string>& dirs,
                const std::map<std::string, ExpectedFile>& files, const std::string& trace) {
  std::set<std::string> paths = dirs;
  for (const auto& [path, file] : files) paths.insert(path);
  std::string listing;
  for (const std::string& p : paths) listing += p + "\n";
  EXPECT_EQ(ListTree(root), listing) << trace;
  for (const auto& [path, file] : files) {
    if (file.checkContent) {
      EXPECT_TRUE(ReadFileOrFail(root + "/" + path) == file.content) << trace << ": contents of " << Shown(path);
    }
    struct stat st {};
    ASSERT_EQ(::stat((root + "/" + path).c_str(), &st), 0) << trace;
    EXPECT_EQ((st.st_mode & 0100) != 0, file.executable) << trace << ": mode of " << Shown(path);
  }
}

void ExpectVisibleOnly(const std::string& text, const std::string& trace) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '\n' && (byte < 32 || byte == 127 || (byte >= 128 && byte <= 159))) {
      ADD_FAILURE() << trace << ": the output holds byte " << int{byte};
      return;
    }
  }
}

// The program, directly or under strace with the injection (only calls on the archive count).
ProgramResult RunInstall(const std::string& work, const std::vector<std::string>& args, const Injection& injection) {
  if (injection.preadNumber == 0 && !injection.firstCopy) return RunProgram(InstallBinary(), args, work);
  // A leak checker cannot work in a traced process: a sanitized build's would end it with a fatal error.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options =
      asan != nullptr && *asan != '\0' ? std::string(asan) + ":detect_leaks=0" : std::string("detect_leaks=0");
  std::vector<std::string> all = {
      "-f", "-o", "/dev/null", "-P", work + "/install_data.tav", "-E", "ASAN_OPTIONS=" + options};
  if (injection.preadNumber != 0) {
    all.insert(all.end(),
               {"-e", "trace=pread64", "-e", "inject=pread64:error=EIO:when=" + std::to_string(injection.preadNumber)});
  } else {
    all.insert(all.end(), {"-e", "trace=copy_file_range", "-e", "inject=copy_file_range:error=EIO:when=1"});
  }
  all.push_back(InstallBinary());
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/strace", all, work);
}

// A scratch working directory: the archive and a sentinel tree beside the target.
struct Workplace {
  TempDir dir;
  explicit Workplace(const std::string& archive) {
    WriteFileOrFail(dir / "install_data.tav", archive);
    EXPECT_EQ(::mkdir((dir / "sentinel").c_str(), 0755), 0);
    WriteFileOrFail(dir / "sentinel/keep.txt", "the operator's file");
    WriteFileOrFail(dir / "x", "beside the target");
  }
};

void CheckExtract(const std::string& archive, const Injection& injection, const std::string& trace) {
  Workplace place(archive);
  ASSERT_EQ(::mkdir((place.dir / "out").c_str(), 0755), 0);
  const auto before = Snapshot(place.dir.Path(), "out/");
  const ProgramResult r = RunInstall(place.dir.Path(), {"extract", "*", "out"}, injection);

  ModelRun model{archive, injection};
  std::string out;
  std::map<std::string, ExpectedFile> files;
  int failures = 0;
  std::optional<WalkEnd> end;
  if (!model.Open()) {
    out = "Unable to open install_data.tav\n";
    ++failures;
  } else {
    out = "\nExtracting Mask: \"*\" to \"out/\"\n";
    bool first = true;
    end = model.Walk("ALL", [&](const ModelEntry& e) {
      if (first) out += "\n";
      first = false;
      const std::optional<std::string> written = model.Extract(e);
      out += ListLine("out/" + e.name, written.has_value());
      if (written) {
        ExpectedFile& file = files[e.name];
        file.content = *written;
        file.executable = file.executable || e.executable;
      } else {
        ++failures;
      }
      return true;
    });
    if (end != WalkEnd::kClean) ++failures;
    if (first) ++failures;  // nothing matched: a failure of its own
    out += "\nOperations complete\n";
  }

  EXPECT_EQ(r.out, out) << trace;
  EXPECT_EQ(r.status, failures > 0 ? 1 : 0) << trace;
  // One cause for each failure, on standard error, visible too.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), failures) << trace << "\n" << r.err;
  if (model.injectedHit) {
    EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << trace << "\n" << r.err;
  }
  ExpectVisibleOnly(r.out, trace);
  ExpectVisibleOnly(r.err, trace);
  ExpectTree(place.dir / "out", {}, files, trace);
  EXPECT_EQ(Snapshot(place.dir.Path(), "out/"), before) << trace << ": something beside the target changed";
}

constexpr const char* kLabels[] = {"Root files", "Data files",   "Display files",
                                   "Menu files", "Script files", "Documentation"};
constexpr const char* kDestinations[] = {
    "", "data/", "themes/default/text/", "themes/default/menus/", "themes/default/scripts/", "docs/"};
const std::set<std::string> kInstallTree = {"data/",
                                            "docs/",
                                            "echomail/",
                                            "echomail/in/",
                                            "echomail/in/unsecure/",
                                            "echomail/out/",
                                            "echomail/out/primary/",
                                            "files/",
                                            "files/uploads/",
                                            "localqwk/",
                                            "logs/",
                                            "msgs/",
                                            "semaphore/",
                                            "themes/",
                                            "themes/default/",
                                            "themes/default/menus/",
                                            "themes/default/scripts/",
                                            "themes/default/text/"};

void CheckAuto(const std::string& archive, const Injection& injection, const std::string& trace) {
  Workplace place(archive);
  const auto before = Snapshot(place.dir.Path(), "bbs/");
  const ProgramResult r = RunInstall(place.dir.Path(), {"auto", place.dir / "bbs"}, injection);

  ModelRun model{archive, injection};
  std::string out = "\nTavrin automated installation\n\nBase directory: " + place.dir / "bbs/" + "\n\n";
  std::map<std::string, ExpectedFile> files;
  bool failed = false;
  bool created = false;
  // The archive is opened once, and walked whole before anything is made: it must end cleanly and
  // hold only names that can be written.
  if (!model.Open() || model.Walk("ALL", [](const ModelEntry& e) { return e.safe; }) != WalkEnd::kClean) {
    out += "Unable to find install_data.tav\n";
    failed = true;
  } else {
    created = true;
    for (int step = 0; step < 6 && !failed; ++step) {
      out += "Extracting: " + std::string(kLabels[step]) + "\n";
      bool entryFailed = false;
      const std::optional<WalkEnd> end = model.Walk(kSections[step], [&](const ModelEntry& e) {
        const std::optional<std::string> written = model.Extract(e);
        if (!written) {
          entryFailed = true;
          return false;
        }
        ExpectedFile& file = files[kDestinations[step] + e.name];
        file.content = *written;
        file.executable = file.executable || e.executable;
        return true;
      });
      if (entryFailed || end != WalkEnd::kClean) {
        out += "Unable to extract file (disk full or access denied?)\n";
        failed = true;
      }
    }
    if (!failed) {
      out += "\nUpdating data files...\n\nInstallation complete\n";
      // The update rewrote the directories into them; their contents are the data file tests' concern.
      for (const char* path : {"tavrin.dat", "data/mbases.dat", "data/fbases.dat"}) files[path].checkContent = false;
    }
  }

  EXPECT_EQ(r.out, out) << trace << "\n" << r.err;
  EXPECT_EQ(r.status, failed ? 1 : 0) << trace;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), failed ? 1 : 0) << trace << "\n" << r.err;
  if (model.injectedHit) {
    EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << trace << "\n" << r.err;
  }
  ExpectVisibleOnly(r.out, trace);
  ExpectVisibleOnly(r.err, trace);
  if (created) {
    ExpectTree(place.dir / "bbs", kInstallTree, files, trace);
  } else {
    EXPECT_FALSE(FileExists(place.dir / "bbs")) << trace << ": a refused start leaves nothing";
  }
  EXPECT_EQ(Snapshot(place.dir.Path(), "bbs/"), before) << trace << ": something beside the target changed";
}

// A random archive: whole in about a third of the cases, else damaged one way.
std::string RandomArchive(Random& rng, bool withDataFiles, std::string& what) {
  const std::vector<PlannedEntry> entries = RandomEntries(rng, false, withDataFiles);
  what = std::to_string(entries.size()) + " entries";
  if (rng.Percent(33)) return Encode(entries);
  std::string damage;
  const std::string bytes = Damage(rng, entries, damage);
  what += ", " + damage;
  return bytes;
}

TEST(DamagedArchiveProperty, ExtractWritesExactlyWhatTheArchiveHolds) {
  std::printf("seed %u\n", kSeed);
  Random rng(kSeed);
  for (int i = 0; i < 60; ++i) {
    std::string what;
    const std::string archive = RandomArchive(rng, false, what);
    ASSERT_NO_FATAL_FAILURE(CheckExtract(archive, {}, "extract case " + std::to_string(i) + " (" + what + ")"));
  }
}

TEST(DamagedArchiveProperty, AutoInstallsOnlyAWholeArchive) {
  std::printf("seed %u\n", kSeed + 1);
  Random rng(kSeed + 1);
  for (int i = 0; i < 24; ++i) {
    std::string what;
    const std::string archive = RandomArchive(rng, true, what);
    ASSERT_NO_FATAL_FAILURE(CheckAuto(archive, {}, "auto case " + std::to_string(i) + " (" + what + ")"));
  }
}

// A read error anywhere: a header read of any open or walk, or the first data copy.
TEST(DamagedArchiveProperty, ReadErrorsNeverPassForTheEnd) {
  if (RunProgram("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}, "/").status != 0) {
    GTEST_SKIP() << "strace cannot run here, so no read error can be injected";
  }
  std::printf("seed %u\n", kSeed + 2);
  Random rng(kSeed + 2);
  for (int i = 0; i < 12; ++i) {
    const std::vector<PlannedEntry> entries = RandomEntries(rng, true, true);
    const std::string archive = Encode(entries);
    Injection injection;
    if (rng.Percent(75)) {
      injection.preadNumber = 1 + static_cast<int>(rng.Below(static_cast<std::uint32_t>(entries.size()) + 3));
    } else {
      injection.firstCopy = true;
    }
    const std::string what = std::to_string(entries.size()) + " entries, " +
                             (injection.firstCopy ? std::string("the first data copy fails")
                                                  : "read " + std::to_string(injection.preadNumber) + " fails");
    ASSERT_NO_FATAL_FAILURE(
        CheckExtract(archive, injection, "extract read-error case " + std::to_string(i) + " (" + what + ")"));
    ASSERT_NO_FATAL_FAILURE(
        CheckAuto(archive, injection, "auto read-error case " + std::to_string(i) + " (" + what + ")"));
  }
}

}  // namespace
