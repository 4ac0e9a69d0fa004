// One install step in-process: the message for the operator and, with it, the cause of a failure.
#include "install/install_steps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

#include "archive/install_archive.h"
#include "tests/harness/archive_fixture.h"
#include "tests/harness/temp_dir.h"

namespace {

constexpr const char* kExtractFailure = "Unable to extract file (disk full or access denied?)";

// Each row rewrites or removes the same install_data.tav, then checks the returned code and the
// operator's text together. Neither is enough alone: ENOENT stands for both a missing archive and
// a missing destination, and the "Unable to find" text covers both an absent file and one that is
// no archive.
TEST(ExtractSection, FailuresKeepTheirCause) {
  TempDir dir;
  const std::string base = dir / "install_data";
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  const std::string out = dir / "out/";
  const std::string archive = TestArchiveBytes({{"a.txt", "alpha", "TEXT"}, {"b.txt", "bravo", "TEXT"}});
  struct Case {
    const char* what;
    std::string bytes;  // of install_data.tav; empty: there is none
    std::string destination;
    int error;
    std::string message;
  };
  const Case cases[] = {
      {"no archive", "", out, ENOENT, "Unable to find " + base + ".tav"},
      {"not an archive", "plain text, no header", out, kArchiveDamaged, "Unable to find " + base + ".tav"},
      {"no such directory", archive, dir / "missing/", ENOENT, kExtractFailure},
      {"data cut short", archive.substr(0, archive.size() - 2), out, kArchiveDamaged, kExtractFailure},
      {"complete", archive, out, 0, ""},
  };
  for (const Case& c : cases) {
    // The unlink result is ignored because the first row runs in a new directory with nothing to
    // remove.
    if (c.bytes.empty()) {
      ::unlink((base + ".tav").c_str());
    } else {
      WriteFileOrFail(base + ".tav", c.bytes);
    }
    // Declared per row, so an earlier row's message cannot carry over into the success row, which
    // expects empty text.
    std::string failure;
    EXPECT_EQ(ExtractSection(base, "TEXT", c.destination, failure), c.error) << c.what;
    EXPECT_EQ(failure, c.message) << c.what;
    EXPECT_FALSE(Archive().IsOpen()) << c.what;
  }
  // The complete row must stay last, since this reads what the loop left; b.txt is the second
  // entry, so extraction went past the first.
  EXPECT_EQ(ReadFileOrFail(out + "b.txt"), "bravo");
}

}  // namespace
