// Test archives: valid ones made with the packer's writer, and the raw pieces of damaged ones.
#include "tests/harness/archive_fixture.h"

#include <gtest/gtest.h>

#include "tests/harness/temp_dir.h"
#include "tools/tavpack/archive_writer.h"
#include "tools/tavpack/pack_failure.h"

// The first failure ends the loop and skips Finish(), so the assertion reports the step that went
// wrong. ASSERT_FALSE returns from this function only; the caller runs on unless it checks for a
// fatal failure itself.
void WriteTestArchive(const std::string& path, const std::vector<FixtureEntry>& entries) {
  ArchiveWriter writer;
  Failure failure = writer.Create(path);
  for (std::size_t i = 0; !failure && i < entries.size(); ++i) {
    const FixtureEntry& e = entries[i];
    failure = writer.AddData(e.name, e.section, e.executable, e.data);
  }
  if (!failure) failure = writer.Finish();
  ASSERT_FALSE(failure) << PackCauseLine(failure);
}

// Encodes the pieces directly instead of going through ArchiveWriter, so the result stays in
// memory, ready to be cut or altered.
std::string TestArchiveBytes(const std::vector<FixtureEntry>& entries) {
  std::string out = EncodeArchiveHeader();
  for (const FixtureEntry& e : entries) {
    EntryHeaderFields fields;
    fields.name = e.name;
    fields.size = static_cast<std::int32_t>(e.data.size());
    fields.executable = e.executable ? 1 : 0;
    fields.section = e.section;
    out += RawEntry(fields, e.data);
  }
  return out;
}

// The size field is not derived from data, so the two may disagree: a size of 0x7fffffff with
// empty data gives an entry reaching far past the end.
std::string RawEntry(const EntryHeaderFields& fields, const std::string& data) {
  return EncodeEntryHeader(fields) + data;
}

std::string PatternData(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after very few steps.
    c = static_cast<char>(state >> 24);
  }
  return out;
}

std::vector<FixtureEntry> ReleasePackage() {
  // The configuration record is a pattern, so that bytes the installer must keep show.
  std::string config(8192, '\0');
  // 251 shares no factor with block sizes such as 256, so shifted blocks show: byte 256 holds 5,
  // not 0.
  for (std::size_t i = 0; i < config.size(); ++i) config[i] = static_cast<char>(i % 251);
  return {
      {"tavsrv", "#!/bin/sh\necho server\n", "ROOT", true},
      {"tavrin.dat", config, "ROOT"},
      {"mbases.dat", std::string(768 * 2, 'm'), "DATA"},
      {"fbases.dat", std::string(124, 'f') + "\x07general" + std::string(640 - 132, 'f'), "DATA"},
      {"prompts.dat", "prompts", "DATA"},
      {"theme.ini", "[General]\n", "TEXT"},
      {"logon.ans", "\x1b[1mhello", "TEXT"},
      {"main.mnu", "[Menu]\n", "MENUS"},
      {"newuser.tps", "program NewUser;\n", "SCRIPT"},
      {"guide.txt", "guide\n", "DOCS"},
  };
}
