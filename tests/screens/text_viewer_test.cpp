// The document viewer, opened from the main menu: the page, the percentage, the progress bar and
// its colours, the keys, and documents shorter than a page or longer than the viewer keeps.
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/screens/installer_session.h"

namespace {

constexpr int kFirstRow = 11;  // the 13 rows of text: 11-23
constexpr int kRows = 13;

// The characters and attributes of the ten bar cells, columns 66-75, when filled.
constexpr std::uint32_t kFilledChar[10] = {0x2593, 0x2591, 0x2592, 0x2593, 0x2588,
                                           0x2591, 0x2592, 0x2593, 0x2588, 0x2588};
constexpr std::uint8_t kFilledAttr[10] = {1, 25, 25, 25, 25, 27, 27, 27, 11, 15};
constexpr std::uint32_t kEmptyCell = 0x2591;  // character 176

std::string Padded(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

class TextViewerTest : public InstallerScreenTest {
 protected:
  // Sends a key and waits until the viewer has begun to draw its page again: it writes the
  // percentage first on every pass, also after a key that changes nothing.
  void ViewerKey(std::string_view bytes) {
    const std::size_t before = term->Output().size();
    Send(bytes);
    ASSERT_TRUE(term->WaitFor([&] { return term->Output().find("%] ", before) != std::string::npos; }, kDeadlineMs))
        << "the page was not drawn again";
  }

  // Opens the document of the selected menu item and waits for the status bar naming it.
  void Open(std::string_view name) {
    Send(keys::kEnter);
    ASSERT_TRUE(WaitText(2, 25, std::string(" ").append(name).append(" "))) << term->ScreenText();
  }

  // ESC, then back at the menu with the header drawn again.
  void Leave() {
    SendEsc();
    ASSERT_TRUE(WaitText(25, 20, "     %  ABORT INSTALLATION     ")) << term->ScreenText();
    ASSERT_TRUE(WaitText(16, 13, "Tavrin BBS Installation Utility")) << term->ScreenText();
  }

  // Waits until the page shows lines[top - 1] onward (blank rows past the end) in their colours,
  // the percentage, and `filled` cells of the bar; fails with the first difference otherwise.
  void ExpectPage(const std::vector<std::string>& lines, int top, int percent, int filled,
                  const std::vector<std::uint8_t>& colours = {}) {
    std::string difference;
    term->WaitFor([&] { return (difference = PageDifference(lines, top, percent, filled, colours)).empty(); },
                  kDeadlineMs);
    ASSERT_EQ(difference, "");
  }

  std::string PageDifference(const std::vector<std::string>& lines, int top, int percent, int filled,
                             const std::vector<std::uint8_t>& colours) const {
    for (int i = 0; i < kRows; ++i) {
      const int row = kFirstRow + i;
      const std::size_t index = static_cast<std::size_t>(top - 1 + i);
      const std::string line = index < lines.size() ? lines[index] : "";
      if (Text(1, row, 80) != Padded(line, 80)) return "row " + std::to_string(row) + ": " + Text(1, row, 80);
      const std::uint8_t colour = index < colours.size() ? colours[index] : kNormal;
      if (term->Cell(1, row).Attr() != colour) return "colour of row " + std::to_string(row);
    }
    if (Text(1, 24, 80) != std::string(80, ' ')) return "row 24 is not blank";
    std::string shown = std::to_string(percent);
    shown.insert(0, 3 - shown.size(), ' ');
    if (Text(53, 25, 8) != " [" + shown + "%] ") return "percentage: " + Text(53, 25, 8);
    if (term->Cell(55, 25).Attr() != kDarkGrey) return "colour of the percentage";
    if (Text(64, 25, 2) != " [" || Text(76, 25, 2) != "] ") return "bar brackets";
    for (int i = 0; i < 10; ++i) {
      const VtermCell cell = term->Cell(66 + i, 25);
      const bool full = i < filled;
      if (cell.ch != (full ? kFilledChar[i] : kEmptyCell) || cell.Attr() != (full ? kFilledAttr[i] : kDarkGrey)) {
        return "bar cell " + std::to_string(i + 1) + (full ? " not filled" : " filled");
      }
    }
    return "";
  }
};

// 112 lines with every kind of line end; marker lines, an overlong line and lines with control
// characters among the first 13.
TEST_F(TextViewerTest, PagesThroughALongDocument) {
  std::vector<std::string> lines;
  std::vector<std::uint8_t> colours;
  const struct {
    const char* text;
    std::uint8_t colour;
  } special[] = {
      {"   <ALPHA 1.13 changes", 9},
      {"   <STABLE 1.12", 10},
      {"<ALPHA in column 1", 7},
      {"   <ALPH", 7},
      {"   <STABL", 7},
      {"   <STABLE", 10},
      {"xx <alpha lower case", 7},
      {"later on <ALPHA", 7},
  };
  for (const auto& s : special) {
    lines.push_back(s.text);
    colours.push_back(s.colour);
  }
  std::string longLine;
  for (int i = 0; i < 200; ++i) longLine.push_back(static_cast<char>('a' + i % 26));
  // Lines 9-11: too long, with tabs, with control characters (a screen clear, a bell, a form feed).
  lines.push_back(longLine);
  lines.push_back("tab\tstops\tevery 8\t|");
  lines.push_back("x\x1b[2Jy\az\fw");
  colours.insert(colours.end(), 3, kNormal);
  while (lines.size() < 112) {
    lines.push_back("line " + std::to_string(lines.size() + 1));
    colours.push_back(kNormal);
  }
  std::string file;
  const char* const ends[] = {"\n", "\r\n", "\r"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    file += lines[i];
    if (i + 1 < lines.size()) file += ends[i % 3];  // the last line has no line end
  }
  WriteFileOrFail(work / "whatsnew.txt", file);
  // What the viewer shows of them.
  lines[8] = longLine.substr(0, 79);
  lines[9] = "tab     stops   every 8 |";
  lines[10] = "x [2Jy z w";

  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
  ASSERT_NO_FATAL_FAILURE(Open("whatsnew.txt"));  // the selection starts on READ WHATS NEW
  EXPECT_EQ(term->Cell(1, 25).ch, 0x2584u);
  EXPECT_EQ(term->Cell(1, 25).Attr(), kDarkGrey);
  EXPECT_EQ(term->Cell(79, 25).ch, 0x2584u);
  EXPECT_EQ(term->Cell(2, 25).Attr(), kNormal);
  EXPECT_FALSE(term->Cell(3, 2).Blank()) << "the logo stays above the page";
  ASSERT_NO_FATAL_FAILURE(ExpectPage(lines, 1, 1, 0, colours));

  // The top line after each key, with the percentage (top / 100) and the filled cells.
  const struct {
    std::string_view key;
    int top;
    int filled;
  } steps[] = {
      {keys::kDown, 2, 0},    {keys::kUp, 1, 0},      {keys::kUp, 1, 0},   {keys::kPgDn, 13, 1},
      {keys::kRight, 25, 2},  {keys::kLeft, 13, 1},   {keys::kPgUp, 1, 0}, {keys::kEnd, 100, 10},
      {keys::kDown, 100, 10}, {keys::kPgDn, 100, 10}, {keys::kUp, 99, 9},  {"x", 99, 9},
      {keys::kEnter, 99, 9},  {keys::kPgUp, 87, 8},   {keys::kHome, 1, 0}, {keys::kPgUp, 1, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(std::string(step.key)));
    ASSERT_NO_FATAL_FAILURE(ViewerKey(step.key));
    ASSERT_NO_FATAL_FAILURE(ExpectPage(lines, step.top, step.top, step.filled, colours));
  }
  ASSERT_NO_FATAL_FAILURE(Leave());
  EXPECT_EQ(SelectedItem(), 2);
  EXPECT_EQ(term->Cell(1, 25).ch, 0x2514u) << "the frame line is back";
}

// With 20 lines the percentage steps by 12.5: halves round to the even neighbour.
TEST_F(TextViewerTest, PercentageRoundsHalvesToEven) {
  std::string file;
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i) {
    lines.push_back("upgrade note " + std::to_string(i));
    file += lines.back() + "\n";
  }
  WriteFileOrFail(work / "upgrade.txt", file);
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kDown));
  ASSERT_NO_FATAL_FAILURE(Open("upgrade.txt"));
  const int percents[] = {12, 25, 38, 50, 62, 75, 88, 100};
  for (int top = 1; top <= 8; ++top) {
    SCOPED_TRACE("top line " + std::to_string(top));
    if (top > 1) {
      ASSERT_NO_FATAL_FAILURE(ViewerKey(keys::kDown));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectPage(lines, top, percents[top - 1], percents[top - 1] / 10));
  }
}

// Documents that fit the window show all their lines, 100 and a full bar, whatever the key; a
// missing document opens nothing; lines after the 10,000th are not kept.
TEST_F(TextViewerTest, ShortMissingAndOverlongDocuments) {
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kDown));
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kEnter));  // upgrade.txt does not exist
  EXPECT_EQ(SelectedItem(), 3);
  EXPECT_EQ(term->Cell(1, 25).ch, 0x2514u) << "no status bar: the frame line is still there";
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));

  for (const int count : {13, 12, 3, 0}) {
    SCOPED_TRACE(std::to_string(count) + " lines");
    std::vector<std::string> lines;
    std::string file;
    for (int i = 1; i <= count; ++i) {
      lines.push_back("short " + std::to_string(i));
      file += lines.back() + "\r\n";
    }
    WriteFileOrFail(work / "whatsnew.txt", file);  // read again on every opening
    ASSERT_NO_FATAL_FAILURE(Open("whatsnew.txt"));
    ASSERT_NO_FATAL_FAILURE(ExpectPage(lines, 1, 100, 10));
    for (const std::string_view key : {keys::kEnd, keys::kDown, keys::kPgDn, keys::kHome, keys::kUp}) {
      ASSERT_NO_FATAL_FAILURE(ViewerKey(key));
      ASSERT_NO_FATAL_FAILURE(ExpectPage(lines, 1, 100, 10));
    }
    ASSERT_NO_FATAL_FAILURE(Leave());
  }

  std::vector<std::string> lines;
  std::string file;
  for (int i = 1; i <= 10050; ++i) {
    lines.push_back("long " + std::to_string(i));
    file += lines.back() + "\n";
  }
  WriteFileOrFail(work / "whatsnew.txt", file);
  ASSERT_NO_FATAL_FAILURE(Open("whatsnew.txt"));
  ASSERT_NO_FATAL_FAILURE(ViewerKey(keys::kEnd));
  lines.resize(10000);
  ASSERT_NO_FATAL_FAILURE(ExpectPage(lines, 9988, 100, 10));
  EXPECT_EQ(Text(1, 23, 11), "long 10000 ");
}

// A document that is no regular file counts as missing: a pipe is not waited on (the viewer would
// hang before its first page, deaf to ESC), a link to /dev/zero is not read without end.
TEST_F(TextViewerTest, DocumentsThatAreNoRegularFilesOpenNothing) {
  ::unlink((work / "whatsnew.txt").c_str());
  ASSERT_EQ(::mkfifo((work / "whatsnew.txt").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (work / "upgrade.txt").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kEnter));  // READ WHATS NEW
  EXPECT_EQ(SelectedItem(), 2);
  EXPECT_EQ(term->Cell(1, 25).ch, 0x2514u) << "no status bar: the frame line is still there";
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kDown));
  ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kEnter));  // UPGRADE INFORMATION
  EXPECT_EQ(SelectedItem(), 3);
  EXPECT_EQ(term->Cell(1, 25).ch, 0x2514u);
  SendEsc();
  ASSERT_NO_FATAL_FAILURE(WaitExit());
  EXPECT_EQ(term->ExitStatus(), 0);
}

}  // namespace
