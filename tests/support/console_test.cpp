// Outside text on the console, and the causes on standard error.
#include "support/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/display_width.h"
#include "tests/harness/captured_output.h"
#include "tests/harness/unshowable.h"

namespace {

// Characters named, so that a failing row reads.
const std::string kEAcute = "\xc3\xa9";          // U+00E9, two bytes
const std::string kNi = "\xe4\xbd\xa0";          // U+4F60, three bytes, two columns
const std::string kGrin = "\xf0\x9f\x98\x80";    // U+1F600, four bytes, two columns
const std::string kAGrave = "\xc3\x80";          // U+00C0: its second byte is 0x80
const std::string kECaron = "\xc4\x9b";          // U+011B: its second byte is 0x9B, the 8-bit CSI
const std::string kEmDash = "\xe2\x80\x94";      // U+2014: 0x80 and 0x94 inside
const std::string kCombiningAcute = "\xcc\x81";  // U+0301, no column of its own
const std::string kNoBreakSpace = "\xc2\xa0";    // U+00A0, the first character past the C1 controls
const std::string kUtf8Csi = "\xc2\x9b";         // U+009B, the CSI as a UTF-8 character

TEST(VisibleTextTest, EscapesEveryByteThatCouldDriveTheTerminal) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"back\\slash ~", "back\\slash ~"},
      {"\x1b]0;owned\x07", "\\033]0;owned\\007"},  // OSC window title, ended by BEL
      {"a\x01z", "a\\001z"},
      {"a\rb\nc\td", "a\\015b\\012c\\011d"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"del\x7f", "del\\177"},
      // C1 controls as single bytes, which no UTF-8 character starts with.
      {"\x9b"
       "2J",
       "\\2332J"},  // the one-byte CSI of 8-bit terminals
      {"\x80\x9f", "\\200\\237"},
      // C1 controls as UTF-8 characters: every byte escaped.
      {"\xc2\x80", "\\302\\200"},
      {kUtf8Csi + "2J", "\\302\\2332J"},
      {"\xc2\x9f", "\\302\\237"},
      {kNoBreakSpace, kNoBreakSpace},
      // Well-formed characters stay whole, continuation bytes of 0x80-0x9F and all.
      {"r" + kEAcute, "r" + kEAcute},
      {"r" + kEAcute + kNi + "/", "r" + kEAcute + kNi + "/"},
      {kGrin, kGrin},
      {"r" + kEAcute + kEmDash + kAGrave + kECaron + "e", "r" + kEAcute + kEmDash + kAGrave + kECaron + "e"},
      {"e" + kCombiningAcute, "e" + kCombiningAcute},
      // Bytes that form no character, one escape each.
      {"\xa0\xff", "\\240\\377"},
      {"\xc0\xaf", "\\300\\257"},                             // overlong '/'
      {"\xe0\x80\xaf", "\\340\\200\\257"},                    // overlong '/'
      {"\xed\xa0\x80", "\\355\\240\\200"},                    // a surrogate
      {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"},           // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", "\\370\\210\\200\\200\\200"},  // five bytes
      {"r\xc3", "r\\303"},                                    // cut short at the end
      {"\xe4\xbd", "\\344\\275"},                             // cut short at the end
      {"\xe4\xbdx", "\\344\\275x"},                           // cut short by a plain byte
      {"\xc3" + kEAcute, "\\303" + kEAcute},                  // cut short by the next character, which stays
      {"\xf0\x9f\x98" + kNi, "\\360\\237\\230" + kNi},
      {"\xa9", "\\251"},  // a continuation byte alone
      {kEAcute + "\x81\x97", kEAcute + "\\201\\227"},
  };
  for (const auto& c : cases) {
    const std::string shown = VisibleText(c.text);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(FirstUnshowable(shown), std::string::npos) << c.shown;
  }
}

TEST(VisibleInColumnsTest, FitsByTheColumnsTheTerminalShows) {
  const struct {
    std::string text;
    std::size_t cells;
    std::string shown;
  } cases[] = {
      {"readme.txt", 12, "readme.txt  "},
      {"abcdef", 6, "abcdef"},
      {"abcdefgh", 6, "..efgh"},
      {"ab\x1b", 8, "ab\\033  "},                            // an escape takes its four columns
      {"r" + kEAcute + kNi, 6, "r" + kEAcute + kNi + "  "},  // six bytes, four columns
      {kNi + kNi + kNi, 6, kNi + kNi + kNi},
      {kGrin + "x", 4, kGrin + "x "},
      {"e" + kCombiningAcute + "x", 3, "e" + kCombiningAcute + "x "},
      {kUtf8Csi, 8, "\\302\\233"},
      // Cut from the front, between whole escapes and characters only.
      {"ab\x1b"
       "cd",
       6, "..cd  "},
      {"abc" + kNi + kNi, 5, ".." + kNi + " "},
      {"abc" + kNi + kNi, 6, ".." + kNi + kNi},
      {"abce" + kCombiningAcute + "f", 3, "..f"},
      {"a\xff\xfe", 6, "..\\376"},
  };
  for (const auto& c : cases) {
    const std::string shown = VisibleInColumns(c.text, c.cells);
    EXPECT_EQ(shown, c.shown) << VisibleText(c.text) << " in " << c.cells;
    EXPECT_EQ(CellCount(shown, /*utf8=*/true), c.cells) << c.shown;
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

// The path of a cause line is escaped as every outside text is: a root with characters of several
// bytes shown whole, its controls and stray bytes as escapes.
TEST(ReportCauseTest, PathsShowTheirCharactersWholeAndTheirControlsEscaped) {
  CapturedStdout err(2);
  ReportCause(Fail(kUnfinishedRunUndone, "/srv/r" + kEAcute + kNi + "\x1b\x07\x01/"));
  ReportCause(Fail(EACCES, "/srv/\x9b" + kUtf8Csi + "\xff/", "'" + kNi + "\x1b'"));
  EXPECT_EQ(err.Bytes(), "install: /srv/r" + kEAcute + kNi + "\\033\\007\\001/: an unfinished run was undone\n" +
                             "install: /srv/\\233\\302\\233\\377/: Permission denied '" + kNi + "\\033'\n");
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
