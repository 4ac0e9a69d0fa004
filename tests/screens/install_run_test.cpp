// Whole installations through the screens, into scratch roots typed into the form: the progress
// lines, the closing text, the files on disk and the data files; and the failures once the tree is
// being made, which end in the error box with status 1.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/version.h"
#include "tests/harness/fault_shim.h"
#include "tests/harness/install_tree.h"
#include "tests/harness/process_wait.h"
#include "tests/screens/installer_session.h"

namespace {

// How the program clears the whole screen: home, erase, home again.
constexpr std::string_view kClearScreen = "\x1b[1;1H\x1b[2J\x1b[1;1H";

// The String[80] at `at` of a data file.
std::string Field(const std::string& data, std::size_t at) {
  return data.substr(at + 1, static_cast<unsigned char>(data[at]));
}

// Text centred in 60 columns (an odd surplus to the right), cut to 60 when longer.
std::string Centred60(const std::string& text) {
  if (text.size() >= 60) return text.substr(0, 60);
  const std::size_t left = (60 - text.size()) / 2;
  return std::string(left, ' ') + text + std::string(60 - left - text.size(), ' ');
}

class InstallRunTest : public InstallerScreenTest {
 protected:
  // From a fresh start: answers the codepage question, opens the form and types the root.
  void OpenFormWithRoot(char answer, const std::string& root, int rows = 25) {
    ASSERT_NO_FATAL_FAILURE(StartAndAnswer(answer, rows));
    ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
    Send(keys::kEnter);
    ASSERT_TRUE(WaitCursor(38, 15)) << term->ScreenText();
    Send(Repeat(keys::kBackspace, 8) + root);
    std::string shown = root;
    shown.resize(40, ' ');
    ASSERT_TRUE(WaitText(30, 15, shown)) << term->ScreenText();
  }

  // F2 from the form, the completion line, a key there (an extended key answers the closing text's
  // wait too), and the end with status 0.
  void ConfirmAndFinish() {
    Send(keys::kF2);
    ASSERT_TRUE(WaitText(23, 21, "Installation completed.  Press any key.")) << term->ScreenText();
    Send(keys::kUp);
    ASSERT_NO_FATAL_FAILURE(WaitExit());
    EXPECT_EQ(term->ExitStatus(), 0);
  }

  // What a person sees: the terminal itself in UTF-8 mode, else a code page 437 terminal.
  const VtermSession& View(bool utf8) {
    if (utf8) return *term;
    cp437 = Cp437View(*term);
    return *cp437;
  }

  // The seven progress lines of a completed run, rows 13-19, and row 20 left empty.
  void ExpectProgressLines(const VtermSession& view) {
    const std::string labels[] = {"Creating directories",     "Installing root files", "Installing data files",
                                  "Installing display files", "Installing menu files", "Installing script files",
                                  "Updating data files"};
    int row = 13;
    for (const std::string& label : labels) {
      std::string line = "[\u221A] " + label + "...";
      line.resize(45 + 2, ' ');  // the check mark takes three bytes and one cell
      EXPECT_EQ(CellText(view, 23, row, 45), line) << "row " << row;
      EXPECT_EQ(view.Cell(23, row).Attr(), kDarkGrey);
      EXPECT_EQ(view.Cell(24, row).Attr(), 0x0F) << "a white check mark";
      EXPECT_EQ(view.Cell(27, row).Attr(), kNormal);
      EXPECT_EQ(view.Cell(27 + static_cast<int>(label.size()), row).Attr(), kDarkGrey);
      ++row;
    }
    EXPECT_EQ(CellText(view, 1, 20, 80), std::string(80, ' '));
  }

  // The closing text left on the restored terminal, naming the root.
  void ExpectClosingText(const std::string& dir) {
    std::string first = "Switch to the Tavrin directory (" + dir + ") and then:";
    first.resize(80, ' ');
    EXPECT_EQ(Text(1, 1, 80), first);
    EXPECT_TRUE(Text(1, 3, 80).starts_with("Please read the Wiki at ")) << Text(1, 3, 80);
    EXPECT_EQ(Text(1, 6, 71), "Type \"./tavrin -l\" to login (do this first to make your SysOp account) ");
    EXPECT_EQ(Text(1, 11, 7), "Enjoy! ");
    EXPECT_EQ(Text(1, 13, 22), "Press any key to close");
  }

  // The tree, the placed files, the moved theme settings and the copied documents.
  static void ExpectInstalledTree(const std::string& dir, const std::string& logs) {
    std::vector<std::string> tree = kInstallTreeDirs;
    std::replace(tree.begin(), tree.end(), std::string("logs/"), logs + "/");
    tree.insert(tree.end(),
                {"data/fbases.dat", "data/mbases.dat", "data/prompts.dat", "docs/guide.txt", "docs/unix.install.txt",
                 "docs/upgrade.txt", "docs/whatsnew.txt", "tavrin.dat", "tavsrv", "themes/default/menus/main.mnu",
                 "themes/default/scripts/newuser.tps", "themes/default/text/logon.ans", "themes/default/theme.ini"});
    EXPECT_EQ(ListTree(dir, "backup"), TreeListing(tree));
    struct stat info {};
    ASSERT_EQ(stat((dir + "tavsrv").c_str(), &info), 0);
    EXPECT_NE(info.st_mode & 0100, 0u) << "an executable entry is made executable";
    EXPECT_EQ(info.st_mode & 0022, 0u) << "and never group- or world-writable";
    EXPECT_EQ(ReadFileOrFail(dir + "data/prompts.dat"), "prompts");
    EXPECT_EQ(ReadFileOrFail(dir + "themes/default/theme.ini"), "[General]\n");
    EXPECT_EQ(ReadFileOrFail(dir + "docs/upgrade.txt"), "Upgrade notes\n");
  }

  // The data files carry the directories as the form left them, and the UTF-8 flag, at the offsets
  // of the records' layout, written out here rather than taken from the program.
  static void ExpectDataFiles(const std::string& dir, const std::string& logs, std::uint8_t utf8Flag) {
    const std::string config = ReadFileOrFail(dir + "tavrin.dat");
    ASSERT_EQ(config.size(), 8192u);
    EXPECT_EQ(Field(config, 0), kInstallerVersion);
    const struct {
      std::size_t at;
      std::string value;
    } fields[] = {
        {17, dir},
        {98, dir + "data/"},
        {179, dir + logs + "/"},
        {260, dir + "msgs/"},
        {341, dir + "themes/"},
        {584, dir + "semaphore/"},
        {665, dir + "echomail/in/"},
        {746, dir + "echomail/in/unsecure/"},
        {827, dir + "echomail/out/primary/"},
        {4974, dir + "localqwk/"},
        {5055, dir + "localqwk/"},
    };
    for (const auto& f : fields) EXPECT_EQ(Field(config, f.at), f.value) << "offset " << f.at;
    EXPECT_EQ(static_cast<int>(config[1247]), utf8Flag);
    const std::string bases = ReadFileOrFail(dir + "data/mbases.dat");
    EXPECT_EQ(Field(bases, 768 + 179), dir + "msgs/") << "the path of the second 768-byte record";
    EXPECT_EQ(Field(ReadFileOrFail(dir + "data/fbases.dat"), 424), dir + "files/general/");
  }

  std::unique_ptr<VtermSession> cp437;
};

TEST_F(InstallRunTest, InstallsIntoTheTypedRoot) {
  WriteFileOrFail(work / "upgrade.txt", "Upgrade notes\n");
  WriteFileOrFail(work / "unix.install.txt", "Unix notes\n");
  const struct {
    const char* name;
    char answer;
    std::string confirm;  // keys after the root, ending in the confirmation
    std::string logs;     // the logs directory below the root
    std::uint8_t utf8Flag;
    int rows = 25;
  } cases[] = {
      {"Enter on every field and on the F2 button", '2', Repeat(keys::kEnter, 6), "logs", 1},
      {"F2 while editing the root", '1', std::string(keys::kF2), "logs", 0},
      {"Ctrl-S while editing the logs directory", '3',
       Repeat(keys::kDown, 4) + Repeat(keys::kBackspace, 5) + "journal" + std::string(keys::kCtrlS), "journal", 0},
      {"F2 while editing the root, on 23 rows", '2', std::string(keys::kF2), "logs", 1, 23},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rootText = RootText("bbs" + std::to_string(++number));
    const bool utf8 = c.answer == '2';
    ASSERT_NO_FATAL_FAILURE(OpenFormWithRoot(c.answer, rootText, c.rows));
    Send(c.confirm);

    ASSERT_TRUE(WaitText(23, 21, "Installation completed.  Press any key.")) << term->ScreenText();
    EXPECT_EQ(term->Cell(23, 21).Attr(), 0x0B);
    ExpectProgressLines(View(utf8));

    if (utf8) {
      // An extended key answers both waits: its code stays queued for "Press any key to close".
      Send(keys::kUp);
    } else {
      Send("x");
      ASSERT_TRUE(WaitText(1, 13, "Press any key to close")) << term->ScreenText();
      Send("y");
    }
    ASSERT_NO_FATAL_FAILURE(WaitExit());
    EXPECT_EQ(term->ExitStatus(), 0);
    EXPECT_TRUE(SettingsRestored());
    // The form made the root absolute, if it was typed relative: the text and the data files say so.
    const std::string dir = RootPath(rootText + "/");
    ExpectClosingText(dir);
    // The shell goes on below the closing text's last line, whatever the height.
    EXPECT_EQ(term->CursorX(), 1);
    EXPECT_EQ(term->CursorY(), 15);
    // The closing text comes right after the wipe's own clear, with no second one.
    const std::string& output = term->Output();
    const std::size_t closing = output.find("Switch to the Tavrin directory (");
    ASSERT_NE(closing, std::string::npos);
    ASSERT_GE(closing, 2 * kClearScreen.size());
    EXPECT_EQ(output.substr(closing - kClearScreen.size(), kClearScreen.size()), kClearScreen);
    EXPECT_NE(output.substr(closing - 2 * kClearScreen.size(), kClearScreen.size()), kClearScreen);
    ExpectInstalledTree(dir, c.logs);
    ExpectDataFiles(dir, c.logs, c.utf8Flag);
  }
}

// The error rows of the form, as a person reads them: centred in 79 columns.
std::string Centred79(const std::string& text) {
  const std::size_t left = (79 - text.size()) / 2;
  return std::string(left, ' ') + text + std::string(79 - left - text.size(), ' ');
}

// A root typed relative is made absolute; when the directories it gives do not fit their 80-character
// fields (here the unsecure echomail directory), F2 does not install: the form stays, shows which
// directory and why, and waits in the root field. Once corrected, the message goes and F2 installs.
TEST_F(InstallRunTest, ADirectoryThatDoesNotFitKeepsTheFormOpen) {
  // The root's name that makes <working directory>/<name>/echomail/in/unsecure/ 81 characters.
  const int length = 81 - static_cast<int>(work.Path().size() + 2 + 21);
  if (length < 1 || length > 40) GTEST_SKIP() << "the working directory's name does not leave room for the case";
  const std::string name(static_cast<std::size_t>(length), 'n');
  ASSERT_NO_FATAL_FAILURE(OpenFormWithRoot('2', name));
  Send(keys::kF2);

  const std::string overlong = work / name + "/echomail/in/unsecure/";
  ASSERT_EQ(overlong.size(), 81u);
  ASSERT_TRUE(WaitText(1, 21, Centred79("ERROR: Directory name too long (80 characters at most):")))
      << term->ScreenText();
  EXPECT_TRUE(WaitText(1, 22, Centred79(".." + overlong.substr(overlong.size() - 77)))) << Text(1, 22, 79);
  EXPECT_EQ(term->Cell(40, 21).Attr(), 0x0C);
  // Edited again with the cursor after its end, the root shows its last 39 characters: made absolute.
  const std::string absolute = work / name + "/";
  EXPECT_TRUE(WaitCursor(69, 15)) << "editing the root again";
  EXPECT_EQ(Text(30, 15, 40), absolute.substr(absolute.size() - 39) + " ");
  EXPECT_EQ(Text(19, 23, 44), "Press [F2] to begin install or [ESC] to Quit");
  EXPECT_EQ(ListTree(work.Path()), "install_data.tav\nwhatsnew.txt\n") << "nothing created";

  // Corrected: the message goes when the edit ends, and F2 installs.
  const std::string rootText = RootText("fits");
  Send(Repeat(keys::kBackspace, 80) + rootText + std::string(keys::kDown));
  ASSERT_TRUE(WaitText(1, 21, std::string(79, ' ')) && WaitText(1, 22, std::string(79, ' '))) << term->ScreenText();
  ASSERT_NO_FATAL_FAILURE(ConfirmAndFinish());
  const std::string dir = RootPath(rootText + "/");
  EXPECT_EQ(Field(ReadFileOrFail(dir + "tavrin.dat"), 746), dir + "echomail/in/unsecure/");
  EXPECT_FALSE(FileExists(work / name)) << "nothing was made of the refused root";
}

// Failures late in the run: a data file update that fails (the archive brought a tavrin.dat shorter
// than its record), and a root that another process makes between the look and the mkdir (the fault
// shim does that to every directory). Both end in the error box with status 1, and the cause is printed once the
// terminal is restored, on a line of its own: the only cause, also after an existing root the form
// offered to install over and a second F2 accepted.
TEST_F(InstallRunTest, LateFailuresEndInTheErrorBox) {
  const struct {
    const char* name;
    bool shortConfig;
    const char* faults;  // for the fault shim; null: none
    std::string message;
    bool namesRoot;
    std::string cause;  // after the root's text
    bool installOver;   // the root exists: the form's message first, then F2 again
  } cases[] = {
      {"data file update", true, nullptr, "Unable to update data files", false,
       "/tavrin.dat: shorter than its 8192-byte record", false},
      {"root made meanwhile", false, "mkdir_race", "Directory already exists ", true, ": already exists", false},
      {"data file update over an existing root", true, nullptr, "Unable to update data files", false,
       "/tavrin.dat: shorter than its 8192-byte record", true},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rootText = RootText("late" + std::to_string(++number));
    std::vector<FixtureEntry> entries = ReleasePackage();
    if (c.shortConfig) {
      for (FixtureEntry& e : entries) {
        if (e.name == "tavrin.dat") e.data.resize(8191);
      }
    }
    WriteTestArchive(work / "install_data.tav", entries);
    programEnv = c.faults != nullptr ? FaultShimEnv(c.faults) : std::vector<std::string>{};
    if (c.installOver) {
      ASSERT_EQ(mkdir(RootPath(rootText).c_str(), 0755), 0);
    }
    ASSERT_NO_FATAL_FAILURE(OpenFormWithRoot('2', rootText));
    Send(keys::kF2);
    if (c.installOver) {
      ASSERT_TRUE(term->WaitForText("ERROR: Directory already exists", kDeadlineMs)) << term->ScreenText();
      Send(keys::kF2);
    }

    ASSERT_TRUE(WaitText(19, 19, "An error has occured.  Press any key to exit")) << term->ScreenText();
    EXPECT_EQ(Text(11, 15, 60), Centred60("ERROR: " + c.message + (c.namesRoot ? rootText + "/" : "")));
    const std::size_t beforeExit = term->Output().size();
    Send("x");
    ASSERT_NO_FATAL_FAILURE(WaitExit());
    EXPECT_EQ(term->ExitStatus(), 1);
    EXPECT_TRUE(SettingsRestored());
    // Written once the terminal is in its own modes again: the line feed comes out as CR LF.
    const std::string after = term->Output().substr(beforeExit);
    EXPECT_TRUE(after.ends_with("install: " + rootText + c.cause + "\r\n")) << after;
    EXPECT_EQ(Occurrences(term->Output(), "install: "), 1u) << after;
    if (c.shortConfig) {
      // Failed once files were placed: undone, and told so on the restored terminal.
      EXPECT_NE(after.find("Run undone: the tree is as it was before the run\r\n"), std::string::npos) << after;
      EXPECT_EQ(c.installOver ? ListTree(RootPath(rootText)) : std::string(), "") << "the tree as before the run";
      EXPECT_EQ(FileExists(RootPath(rootText)), c.installOver);
    }
  }
}

// Telnet clients and some ssh clients send Enter as CR LF. Walked through the form with it (five
// fields, then the F2 button), each Enter acts once: the line feed is no second key, so the error
// box and the completion line each wait for a key of their own.
TEST_F(InstallRunTest, EnterAsCrLfIsOneKeyAtEveryWait) {
  const std::string crlf = "\r\n";
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "a root made meanwhile" : "a fresh root");
    programEnv = fails ? FaultShimEnv("mkdir_race") : std::vector<std::string>{};
    ASSERT_NO_FATAL_FAILURE(OpenFormWithRoot('2', RootText(fails ? "raced" : "crlf")));
    Send(Repeat(crlf, 6));
    const std::vector<std::string> waits =
        fails ? std::vector<std::string>{"An error has occured.  Press any key to exit"}
              : std::vector<std::string>{"Installation completed.  Press any key.", "Press any key to close"};
    for (const std::string& wait : waits) {
      ASSERT_TRUE(term->WaitForText(wait, kDeadlineMs)) << term->ScreenText();
      ASSERT_TRUE(WaitUntilProcessWaitsForInput(term->ChildPid(), kDeadlineMs)) << "waiting at: " << wait;
      Send(crlf);
    }
    ASSERT_NO_FATAL_FAILURE(WaitExit());
    EXPECT_EQ(term->ExitStatus(), fails ? 1 : 0);
    EXPECT_TRUE(SettingsRestored());
  }
}

// In UTF-8 mode a root typed with characters of several bytes is shown whole wherever it shows: in
// the field being edited (the cursor after it by cells: a wide character takes two, an accent
// none), in the field once left, in the directories moved along with it, and in the closing text;
// the directory made and the data files hold its UTF-8 bytes.
TEST_F(InstallRunTest, ARootWithUtf8CharactersInUtf8Mode) {
  const struct {
    const char* what;
    std::string name;
    int cells;  // the cells the name takes
  } cases[] = {
      {"a precomposed e acute", "t\xC3\xA9st", 4},
      {"e and a combining acute", "te\xCC\x81st", 4},
      {"wide characters", "\xE4\xB8\xAD\xE6\x96\x87", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rootText = RootText(c.name);
    const int cells = static_cast<int>(rootText.size() - c.name.size()) + c.cells;
    const auto padded = [](const std::string& text, int textCells, int width) {
      return text + std::string(static_cast<std::size_t>(width - textCells), ' ');
    };
    ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
    ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
    Send(keys::kEnter);
    ASSERT_TRUE(WaitCursor(38, 15)) << term->ScreenText();
    Send(Repeat(keys::kBackspace, 8) + rootText);
    ASSERT_TRUE(WaitCursor(30 + cells, 15)) << term->ScreenText();
    EXPECT_TRUE(WaitCells(30, 15, 40, padded(rootText, cells, 40))) << Text(30, 15, 40);
    // Left, the field shows the root with its slash, and the data directory has moved along.
    Send(keys::kDown);
    ASSERT_TRUE(WaitCursor(30 + cells + 6, 16)) << term->ScreenText();
    EXPECT_TRUE(WaitCells(30, 15, 40, padded(rootText + "/", cells + 1, 40))) << Text(30, 15, 40);
    EXPECT_EQ(term->Cell(30, 15).Attr(), 0x0F);
    EXPECT_TRUE(WaitCells(30, 17, 40, padded(rootText + "/themes/", cells + 8, 40))) << Text(30, 17, 40);
    EXPECT_NE(term->Output().find(c.name + "/themes/"), std::string::npos) << "sent as typed, not byte by byte";
    ASSERT_NO_FATAL_FAILURE(ConfirmAndFinish());
    const std::string dir = RootPath(rootText + "/");
    const std::string first = "Switch to the Tavrin directory (" + dir + ") and then:";
    EXPECT_EQ(Text(1, 1, 80), padded(first, static_cast<int>(first.size() - rootText.size()) + cells, 80));
    EXPECT_TRUE(FileExists(dir + "tavrin.dat"));
    EXPECT_EQ(Field(ReadFileOrFail(dir + "tavrin.dat"), 17), dir);
  }
}

}  // namespace
