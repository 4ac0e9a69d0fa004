// Outside text on the console, and the causes on standard error.
#include "support/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/harness/captured_output.h"

namespace {

TEST(VisibleTextTest, EscapesEveryByteThatCouldDriveTheTerminal) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"\x1b]0;owned\x07", "\\033]0;owned\\007"},  // OSC window title, ended by BEL
      {"a\rb\nc\td", "a\\015b\\012c\\011d"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"del\x7f", "del\\177"},
      {"\x9b"
       "2J",
       "\\2332J"},                                 // the one-byte CSI of 8-bit terminals
      {"\x80\x9f\xa0\xff", "\\200\\237\xa0\xff"},  // 160 and up are code page characters
      {"back\\slash ~", "back\\slash ~"},
  };
  for (const auto& c : cases) {
    const std::string shown = VisibleText(c.text);
    EXPECT_EQ(shown, c.shown);
    for (const char ch : shown) {
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_TRUE(byte >= 32 && byte != 127 && (byte < 128 || byte > 159)) << c.shown;
    }
  }
}

TEST(ReportCauseTest, OneLineOnStandardErrorNothingOnStandardOutput) {
  CapturedStdout err(2);
  CapturedStdout out;
  ReportCause(Fail(EACCES, "/srv/bbs/data/mbases.dat"));
  ReportCause(Fail(kArchiveDamaged, "bad\x1bname"));
  ReportCause(Fail(kUnsafeName, "/srv/x", "(the name contains '/')"));
  ReportCause(Fail(kUnknownOption, "", "'over\x1bwite'"));
  EXPECT_EQ(out.Bytes(), "");
  EXPECT_EQ(err.Bytes(),
            "install: /srv/bbs/data/mbases.dat: Permission denied\n"
            "install: bad\\033name: damaged archive\n"
            "install: /srv/x: unsafe name, not written (the name contains '/')\n"
            "install: unknown option 'over\\033wite'\n");
}

TEST(ReportCauseTest, HeldCausesWaitUntilReleased) {
  CapturedStdout err(2);
  HoldCauses();
  ReportCause(Fail(kArchiveDamaged, "install_data.tav"));
  ReportCause(Fail(EEXIST, "/tavrin/"));
  EXPECT_EQ(err.Bytes(), "") << "nothing may reach the terminal while the full-screen mode draws on it";
  ReleaseCauses();
  EXPECT_EQ(err.Bytes(), "install: install_data.tav: damaged archive\ninstall: /tavrin/: File exists\n");
  ReportCause(Fail(ENOENT, "after"));
  EXPECT_EQ(err.Bytes(), "install: after: No such file or directory\n");
}

}  // namespace
