// What F2 finds before anything is created stays in the form: the message rows say what and why,
// the form waits on the field to correct with every edit kept, and the cause comes on standard
// error once the terminal is restored. A root that exists is installed over with a second F2, the
// files it replaces kept in its backup directory; an edit in between withdraws that offer.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "install/run/data_files.h"
#include "tests/harness/run_folders.h"
#include "tests/harness/run_program.h"
#include "tests/screens/installer_session.h"

namespace {

constexpr int kFieldColumn = 30;
constexpr int kMessageRow = 21;
constexpr std::uint8_t kLightRed = 0x0C;

// The five fields in the form's order, as texts typed or as the form holds them.
using Fields = std::array<std::string, 5>;

// Where each character of UTF-8 text begins.
std::vector<std::size_t> CharacterStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

// A message row as a person reads it: centred in 79 cells; a longer text keeps its words before
// the first '/' and the end of the rest after "..".
std::string MessageRow(const std::string& text) {
  std::string shown = text;
  std::vector<std::size_t> starts = CharacterStarts(text);
  if (starts.size() > 79) {
    const std::size_t words = text.find('/');
    shown = text.substr(0, words) + ".." + text.substr(starts[starts.size() - (77 - words)]);
    starts = CharacterStarts(shown);
  }
  const std::size_t left = (79 - starts.size()) / 2;
  return std::string(left, ' ') + shown + std::string(79 - left - starts.size(), ' ');
}

// The offer the second message row makes for an existing root: its directories kept when the form
// holds those the installation records, else as typed (an empty root records none). Never a path,
// which the row would cut.
std::string InstallOverOffer(bool kept) {
  return kept ? "F2 again installs over it, its directories kept; replaced files in its backup/"
              : "F2 again installs over it, directories as typed; replaced files in its backup/";
}

// The String[80] at `at` of a data file.
std::string Field(const std::string& data, std::size_t at) {
  return data.substr(at + 1, static_cast<unsigned char>(data[at]));
}

class FormCheckTest : public InstallerScreenTest {
 protected:
  // The directory a typed text stands for once the form has stored it: absolute, ending in '/'.
  std::string Stored(const std::string& text) const { return Named(text) + "/"; }
  // The path a cause names for it: absolute, without the final '/'.
  std::string Named(const std::string& text) const { return text.starts_with('/') ? text : work / text; }

  // What the fields hold after `typed` (an empty text leaves a field as the new root made it).
  Fields Expected(const Fields& typed) const {
    const std::string root = typed[0].empty() ? "/tavrin/" : Stored(typed[0]);
    const char* const defaults[] = {"", "data/", "themes/", "msgs/", "logs/"};
    Fields fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      fields[i] = !typed[i].empty() ? Stored(typed[i]) : i == 0 ? root : root + defaults[i];
    }
    return fields;
  }

  // From a fresh start in UTF-8 mode: the form, each field replaced by its typed text in turn
  // (Down after each), which ends on the F2 button.
  void FillForm(const Fields& typed) {
    ASSERT_NO_FATAL_FAILURE(StartAndAnswer('2'));
    ASSERT_NO_FATAL_FAILURE(MenuKey(keys::kUp));
    Send(keys::kEnter);
    ASSERT_TRUE(WaitCursor(38, 15)) << term->ScreenText();
    std::string keys;
    for (const std::string& text : typed) {
      if (!text.empty()) keys += Repeat(keys::kBackspace, 100) + text;
      keys += keys::kDown;
    }
    Send(keys);
    ASSERT_TRUE(term->WaitFor([&] { return term->Cell(26, 23).Attr() == kSelected; }, kDeadlineMs))
        << "on the F2 button\n"
        << term->ScreenText();
  }

  // The message rows show the two texts in light red.
  void ExpectMessage(const std::string& first, const std::string& second) {
    EXPECT_TRUE(WaitText(1, kMessageRow, MessageRow(first))) << term->ScreenText();
    EXPECT_TRUE(WaitText(1, kMessageRow + 1, MessageRow(second))) << term->ScreenText();
    EXPECT_EQ(term->Cell(40, kMessageRow).Attr(), kLightRed);
    EXPECT_EQ(term->Cell(40, kMessageRow + 1).Attr(), kLightRed);
  }

  // The form waits in the editor of the field at `position` (1-5), the cursor after its text, and
  // every field shows what it holds.
  void ExpectFormOn(int position, const Fields& fields) {
    const int row = 14 + position;
    const std::string& edited = fields[static_cast<std::size_t>(position - 1)];
    const int cursor = kFieldColumn + static_cast<int>(std::min<std::size_t>(edited.size(), 39));
    std::string shown[5];
    for (int p = 1; p <= 5; ++p) {
      std::string& value = shown[p - 1] = fields[static_cast<std::size_t>(p - 1)];
      // The field being edited shows its end once the text fills it; the others their start.
      if (p == position && value.size() >= 40) value = value.substr(value.size() - 39);
      value.resize(40, ' ');
    }
    // The form's drawing arrives in one burst, but not always in one read: waited for whole.
    const auto drawn = [&] {
      for (int p = 1; p <= 5; ++p) {
        if (Text(kFieldColumn, 14 + p, 40) != shown[p - 1]) return false;
      }
      return term->CursorX() == cursor && term->CursorY() == row && term->Cell(kFieldColumn, row).Attr() == kSelected;
    };
    EXPECT_TRUE(term->WaitFor(drawn, kDeadlineMs)) << "the field at fault, row " << row << "\n" << term->ScreenText();
    EXPECT_EQ(term->Cell(kFieldColumn, row).Attr(), kSelected);
    for (int p = 1; p <= 5; ++p) EXPECT_EQ(Text(kFieldColumn, 14 + p, 40), shown[p - 1]) << "field " << p;
    EXPECT_EQ(Text(19, 23, 44), "Press [F2] to begin install or [ESC] to Quit");
  }

  // The completion line, a key that answers both waits, and the end with status 0.
  void ExpectInstalled() {
    ASSERT_TRUE(WaitText(23, 21, "Installation completed.  Press any key.")) << term->ScreenText();
    Send(keys::kUp);
    ASSERT_NO_FATAL_FAILURE(WaitExit());
    EXPECT_EQ(term->ExitStatus(), 0);
    EXPECT_TRUE(SettingsRestored());
  }
};

// Each error the operator can correct: the message rows, the field at fault, the edits kept, nothing
// created; then the correction (an edit in the field at fault, or the cause mended outside) and F2
// installs, and the cause is on standard error once.
TEST_F(FormCheckTest, CorrectableErrorsStayInTheForm) {
  const std::vector<FixtureEntry> package = ReleasePackage();
  const std::string damaged =
      TestArchiveBytes({package[0]}) + RawEntry({.name = "x", .size = 1, .section = "ROOT", .magic = "\x04TAV!"}, "x") +
      TestArchiveBytes(std::vector<FixtureEntry>(package.begin() + 1, package.end())).substr(11);
  const std::string archive = work / "install_data.tav";
  // Another user reaches the scratch directory; only the locked directory refuses it.
  ASSERT_EQ(chmod(work.Path().c_str(), 0755), 0);

  // A root typed relative whose unsecure echomail directory takes 81 characters (where the scratch
  // directory's name leaves room for one of 1-40 characters; the form's own tests skip otherwise).
  const int overlongLength = 81 - static_cast<int>(work.Path().size() + 2 + 21);
  const bool overlongFits = overlongLength >= 1 && overlongLength <= 40;
  const std::string overlongName(static_cast<std::size_t>(overlongFits ? overlongLength : 1), 'n');
  const std::string overlongDir = work / overlongName + "/echomail/in/unsecure/";

  struct Case {
    const char* name;
    std::function<void()> arrange;  // the disk before the start
    bool otherUser;
    Fields typed;
    int position;  // the field at fault
    std::string first, second;
    std::string cause;  // after "install: "
    bool confirmTwice;  // F2 once more before the correction: the same message, the cause told once
    std::function<void()> mend;
    std::string correction;  // typed in the field at fault before F2
    std::string installedRoot;
  };
  const std::string exists = RootText("r1");
  const std::string locked = RootText("locked/r2");
  const std::string blocked = RootText("f3/d");
  const std::string dataExists = RootText("d7");
  std::vector<Case> cases = {
      {"an existing root",
       [&] { ASSERT_EQ(mkdir(Stored(exists).c_str(), 0755), 0); },
       false,
       {exists, "", "", RootText("m1"), ""},
       1,
       "ERROR: Directory already exists " + Stored(exists),
       InstallOverOffer(false),
       Named(exists) + ": already exists",
       false,
       [] {},
       Repeat(keys::kBackspace, 100) + RootText("r1b"),
       Stored(RootText("r1b"))},
      {"a root another user may not make",
       [&] {
         ASSERT_EQ(mkdir((work / "locked").c_str(), 0755), 0);
         ASSERT_EQ(chmod((work / "locked").c_str(), 0555), 0);
       },
       true,
       {locked, "", "", RootText("locked/m2"), ""},
       1,
       "ERROR: Unable to create: " + Stored(locked),
       work / "locked: Permission denied",
       work / "locked: Permission denied",
       true,
       [&] { ASSERT_EQ(chmod((work / "locked").c_str(), 0777), 0); },
       "",
       Stored(locked)},
      {"a file in the way of the data directory",
       [&] { WriteFileOrFail(work / "f3", "a file\n"); },
       false,
       {RootText("r3"), blocked, "", RootText("m3"), ""},
       2,
       "ERROR: Unable to create: " + Stored(blocked),
       work / "f3: not a directory",
       work / "f3: not a directory",
       false,
       [] {},
       Repeat(keys::kBackspace, 100) + RootText("r3") + "/dat",
       Stored(RootText("r3"))},
      // Installed over as an existing root is: F2 again with no edit in between.
      {"an existing data directory outside the root",
       [&] { ASSERT_EQ(mkdir(Stored(dataExists).c_str(), 0755), 0); },
       false,
       {RootText("r7"), dataExists, "", RootText("m7"), ""},
       2,
       "ERROR: Directory already exists " + Stored(dataExists),
       InstallOverOffer(false),
       Named(dataExists) + ": already exists",
       false,
       [] {},
       "",
       Stored(RootText("r7"))},
      {"the archive missing",
       [&] { ASSERT_EQ(unlink(archive.c_str()), 0); },
       false,
       {RootText("r5"), "", "", RootText("m5"), ""},
       1,
       "ERROR: Unable to find install_data.tav",
       "install_data.tav: No such file or directory",
       "install_data.tav: No such file or directory",
       false,
       [&] { WriteTestArchive(archive, package); },
       "",
       Stored(RootText("r5"))},
      {"the archive damaged",
       [&] { WriteFileOrFail(archive, damaged); },
       false,
       {RootText("r6"), "", "", RootText("m6"), ""},
       1,
       "ERROR: Unable to find install_data.tav",
       "install_data.tav: damaged archive",
       "install_data.tav: damaged archive",
       false,
       [&] { WriteTestArchive(archive, package); },
       "",
       Stored(RootText("r6"))},
  };
  if (overlongFits) {
    cases.push_back({"a derived directory too long for its field",
                     [] {},
                     false,
                     {overlongName, "", "", RootText("m4"), ""},
                     1,
                     "ERROR: Directory name too long (80 characters at most):",
                     ".." + overlongDir.substr(overlongDir.size() - 77),
                     overlongDir + ": longer than the 80 characters a directory field holds (81)",
                     false,
                     [] {},
                     Repeat(keys::kBackspace, 100) + RootText("r4"),
                     Stored(RootText("r4"))});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.arrange());
    asOtherUser = c.otherUser;
    const Fields fields = Expected(c.typed);
    ASSERT_NO_FATAL_FAILURE(FillForm(c.typed));
    Send(keys::kF2);
    ExpectMessage(c.first, c.second);
    ExpectFormOn(c.position, fields);
    EXPECT_EQ(FileExists(fields[0]), c.typed[0] == exists) << "no root made";
    EXPECT_FALSE(FileExists(fields[3])) << "no message base directory made";
    if (c.confirmTwice) {
      const std::size_t before = term->Output().size();
      Send(keys::kF2);
      ASSERT_TRUE(
          term->WaitFor([&] { return term->Output().find(c.second, before) != std::string::npos; }, kDeadlineMs))
          << "the message drawn again";
      ExpectMessage(c.first, c.second);
      ExpectFormOn(c.position, fields);
    }

    ASSERT_NO_FATAL_FAILURE(c.mend());
    Send(c.correction + keys::kF2);
    ASSERT_NO_FATAL_FAILURE(ExpectInstalled());
    // The message base directory typed before the error is the one installed.
    const std::string config = ReadFileOrFail(c.installedRoot + "tavrin.dat");
    EXPECT_EQ(Field(config, ConfigRecord::RootDir), c.installedRoot);
    EXPECT_EQ(Field(config, ConfigRecord::MsgBaseDir), fields[3]);
    const std::string& output = term->Output();
    // Corrected in the form: no cause at the end of a run that succeeded.
    EXPECT_EQ(Occurrences(output, "install: " + c.cause + "\r\n"), 0u) << output.substr(output.size() - 400);
    EXPECT_EQ(Occurrences(output, "install: "), 0u) << output.substr(output.size() - 400);
  }
}

// A second F2 over an existing root installs over it: a file the operator changed comes back from
// ROOT/backup/<time>/ byte for byte, a file left as the release made it is not kept, and the form's
// first F2 wrote nothing.
TEST_F(FormCheckTest, ASecondF2InstallsOverAnExistingRoot) {
  const std::string rootText = RootText("bbs");
  const std::string root = Stored(rootText);
  const ProgramResult first = RunProgram(InstallBinary(), {"auto", root.substr(0, root.size() - 1)}, work.Path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string changed = std::string("my own prompts\0\xFF\r\n", 19);
  WriteFileOrFail(root + "data/prompts.dat", changed);
  const std::string installed = ListTree(root);
  const std::string program = ReadFileOrFail(root + "tavsrv");

  ASSERT_NO_FATAL_FAILURE(FillForm({rootText, "", "", "", ""}));
  Send(keys::kF2);
  ExpectMessage("ERROR: Directory already exists " + root, InstallOverOffer(true));
  ExpectFormOn(1, Expected({rootText, "", "", "", ""}));
  EXPECT_EQ(ListTree(root), installed) << "nothing written at the first F2";
  EXPECT_EQ(ReadFileOrFail(root + "data/prompts.dat"), changed);

  Send(keys::kF2);
  ASSERT_NO_FATAL_FAILURE(ExpectInstalled());
  EXPECT_EQ(ReadFileOrFail(root + "data/prompts.dat"), "prompts") << "the release's file";
  // The fresh install's folder, and this run's.
  const std::vector<std::string> runs = RunFolderNames(root.substr(0, root.size() - 1));
  ASSERT_EQ(runs.size(), 2u) << ListTree(root);
  const std::string& stamp = runs[1];
  EXPECT_TRUE(stamp.size() == 15u || stamp.size() == 18u) << stamp;
  EXPECT_EQ(stamp.find_first_not_of("0123456789-"), std::string::npos) << stamp;
  EXPECT_EQ(stamp.find('-'), 8u) << stamp;
  const std::string kept = root + "backup/" + stamp + "/";
  EXPECT_EQ(ListTree(kept), "data/\ndata/prompts.dat\njournal\n")
      << "only the changed file is kept, beside the journal";
  EXPECT_EQ(ReadFileOrFail(kept + "data/prompts.dat"), changed);
  EXPECT_FALSE(FileExists(kept + "tavsrv")) << "an unchanged file is not kept";
  EXPECT_NE(term->Output().find("Kept 1 replaced file in " + kept), std::string::npos)
      << "told on the restored terminal";
  EXPECT_EQ(ReadFileOrFail(root + "tavsrv"), program);
  // Accepted with the second F2: no cause at the end.
  EXPECT_EQ(Occurrences(term->Output(), "install: " + Named(rootText) + ": already exists\r\n"), 0u);
  EXPECT_EQ(Occurrences(term->Output(), "install: "), 0u);
}

// Over an installation, the offer says its directories are kept only while the form holds those it
// records: another data directory typed, they are the ones typed.
TEST_F(FormCheckTest, TheOfferSaysWhetherTheDirectoriesAreKept) {
  const std::string rootText = RootText("kept");
  const std::string root = Stored(rootText);
  const ProgramResult first = RunProgram(InstallBinary(), {"auto", root.substr(0, root.size() - 1)}, work.Path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_NO_FATAL_FAILURE(FillForm({rootText, RootText("elsewhere"), "", "", ""}));
  Send(keys::kF2);
  ExpectMessage("ERROR: Directory already exists " + root, InstallOverOffer(false));
}

// In UTF-8 mode a character of a path takes one cell of the message rows: the rows are centred by
// cells and the character is shown as itself.
TEST_F(FormCheckTest, AUtf8CharacterTakesOneCellOfTheMessage) {
  const std::string rootText = RootText("t\xC3\xA9st");  // "tést"
  ASSERT_EQ(mkdir(Stored(rootText).c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(FillForm({rootText, "", "", "", ""}));
  Send(keys::kF2);
  const std::string first = "ERROR: Directory already exists " + Stored(rootText);
  ExpectMessage(first, InstallOverOffer(false));
  EXPECT_EQ(Text(1, kMessageRow, 79).size(), 80u) << "79 cells, one of them two bytes";
  EXPECT_EQ(Occurrences(term->Output(), first), 1u) << "the character sent as its own bytes";
}

// Any edit after the first F2 withdraws the offer: the message goes, and F2 checks the directories
// afresh (the root still exists: the offer comes again, nothing installed meanwhile). A move
// between fields that changes nothing keeps it.
TEST_F(FormCheckTest, AnEditWithdrawsTheOfferToInstallOver) {
  const std::string rootText = RootText("old");
  const std::string root = Stored(rootText);
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  const Fields typed = {rootText, "", "", "", ""};
  ASSERT_NO_FATAL_FAILURE(FillForm(typed));
  Send(keys::kF2);
  ExpectMessage("ERROR: Directory already exists " + root, InstallOverOffer(false));

  // Down and back Up, nothing changed: the message stays.
  Send(keys::kDown);
  ASSERT_TRUE(WaitCursor(kFieldColumn + static_cast<int>(std::min<std::size_t>(root.size() + 5, 39)), 16));
  Send(keys::kUp);
  ASSERT_NO_FATAL_FAILURE(ExpectFormOn(1, Expected(typed)));
  ExpectMessage("ERROR: Directory already exists " + root, InstallOverOffer(false));

  // The logs directory edited: the message goes once the edit ends.
  Send(Repeat(keys::kDown, 4) + "x" + keys::kUp);
  ASSERT_TRUE(WaitText(1, kMessageRow, std::string(79, ' ')) && WaitText(1, kMessageRow + 1, std::string(79, ' ')))
      << term->ScreenText();
  Fields edited = Expected(typed);
  edited[4] = root + "logs/x/";
  ASSERT_NO_FATAL_FAILURE(ExpectFormOn(4, edited));

  // F2 checks again as for a new tree: the offer again, nothing installed.
  Send(keys::kF2);
  ExpectMessage("ERROR: Directory already exists " + root, InstallOverOffer(false));
  ASSERT_NO_FATAL_FAILURE(ExpectFormOn(1, edited));
  EXPECT_EQ(ListTree(root), "");

  // Typed into and taken back, the root is what it was: the offer holds.
  Send("z" + std::string(keys::kBackspace) + keys::kF2);
  ASSERT_NO_FATAL_FAILURE(ExpectInstalled());
  EXPECT_EQ(Field(ReadFileOrFail(root + "tavrin.dat"), ConfigRecord::LogsDir), root + "logs/x/");
}

}  // namespace

namespace {

// A root typed into the form that holds an installation shows the directories it records (its
// data directory outside the root here), and the second F2 installs over it keeping them.
TEST_F(FormCheckTest, ARootThatHoldsAnInstallationShowsItsRecordedDirectories) {
  const std::string rootText = RootText("rec");
  const std::string root = Stored(rootText);
  const std::string data = Stored(RootText("recdata"));
  const ProgramResult first =
      RunProgram(InstallBinary(), {"auto", root.substr(0, root.size() - 1), "data=" + data.substr(0, data.size() - 1)},
                 work.Path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;

  ASSERT_NO_FATAL_FAILURE(FillForm({rootText, "", "", "", ""}));
  Send(keys::kF2);
  ExpectMessage("ERROR: Directory already exists " + root, InstallOverOffer(true));
  Fields fields = Expected({rootText, "", "", "", ""});
  fields[1] = data;  // recorded, not root + "data/"
  ExpectFormOn(1, fields);
  Send(keys::kF2);
  ASSERT_NO_FATAL_FAILURE(ExpectInstalled());
  EXPECT_FALSE(FileExists(root + "data")) << "no fresh data directory beside the recorded one";
  EXPECT_TRUE(FileExists(data + "prompts.dat"));
}

}  // namespace
