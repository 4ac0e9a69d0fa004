// The command line, end to end: for each set of arguments, the built program's exact standard output
// and exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/version.h"
#include "tests/harness/archive_fixture.h"
#include "tests/harness/list_line.h"
#include "tests/harness/run_program.h"
#include "tests/harness/temp_dir.h"

namespace {

const std::string kUsage =
    "\n"
    "Syntax:\n"
    "\n"
    "  install                         Begin full installation\n"
    "  install auto <root> [options]   Automated install to <root>\n"
    "  install replace <dir>           Replace system files in <dir> with latest\n"
    "  install extract <mask> <dir>    Extract file or mask into <dir>\n"
    "  install rollback <root> [run]   Undo the last run (or a killed one) in <root>\n"
    "\n"
    "Examples:\n"
    "\n"
    "  install replace c:\\tavrin\n"
    "  install extract userchat* c:\\tavrin\\text\n"
    "  install auto c:\\tavrin\n"
    "  install auto c:\\tavrin overwrite\n"
    "  install auto c:\\tavrin theme=c:\\tavrinthemes data=c:\\tavrindata\n"
    "  install auto c:\\tavrin msgs=c:\\tavrinmsgs overwrite\n"
    "\n";
const std::string kExtractSyntax =
    "\n"
    " Syntax: install extract filename_or_mask [destination directory]\n"
    "Example: install extract msg_index* c:\\tavrin\\text\n";
const std::string kReplaceSyntax =
    "\n"
    " Syntax: install replace <root Tavrin dir> [check] [porcelain]\n"
    "Example: install replace c:\\tavrin\n";
const std::string kAutoSyntax =
    "\n"
    " Syntax: install auto <root Tavrin dir> [options] [overwrite] [check] [porcelain]\n"
    "Example: install auto c:\\tavrin\n";
const std::string kVersion = "install " INSTALLER_VERSION_TEXT "\n";

// What each command prints when it has run, showing the arguments the dispatch handed it: extract on
// an archive whose one entry "a" every mask here matches, replace on a directory that does not
// exist, auto on a root that does.
std::string ExtractRan(const std::string& mask, const std::string& dir) {
  return "\nExtracting Mask: \"" + mask + "\" to \"" + dir + "\"\n\n" +
         ExpectedListLine("Extracting: ", dir + "a", "OK") + "\nOperations complete\n";
}
std::string ReplaceRan(const std::string& dir) {
  return "\nSearching \"" + dir + "\" for files to replace...\n\nDirectory does not exist\n";
}
std::string AutoRan(const std::string& root) {
  return "\nTavrin automated installation\n\nInstall directory already exists: " + root + "\n";
}

struct Case {
  std::vector<std::string> args;
  std::string out;
  int status;
  std::string err = "";
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTestArchive(dir_ / "install_data.tav", {{"a", "a file", "ROOT"}});
    ASSERT_EQ(::mkdir(Out().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Root().c_str(), 0755), 0);
  }

  std::string Out() const { return dir_ / "out"; }
  std::string Root() const { return dir_ / "bbs"; }      // exists
  std::string Missing() const { return dir_ / "gone"; }  // does not

  // Runs each case in the directory that holds the archive.
  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::string shown = "install";
      for (const std::string& arg : c.args) shown += " '" + arg + "'";
      const ProgramResult r = RunProgram(InstallBinary(), c.args, dir_.Path());
      EXPECT_EQ(r.out, c.out) << shown;
      EXPECT_EQ(r.status, c.status) << shown;
      EXPECT_EQ(r.err, c.err) << shown;
    }
  }

  TempDir dir_;
};

TEST_F(DispatchTest, HelpAndVersionWordsSucceed) {
  Expect({
      {{"--help"}, kUsage, 0},
      {{"-h"}, kUsage, 0},
      {{"help"}, kUsage, 0},
      {{"help", "auto"}, kUsage, 0},
      {{"--version"}, kVersion, 0},
      {{"-V"}, kVersion, 0},
      {{"-V", "extract"}, kVersion, 0},
  });
}

TEST_F(DispatchTest, CommandWordsRunTheirCommandWithItsArguments) {
  Expect({
      {{"extract", "a*", Out()}, ExtractRan("a*", Out() + "/"), 0},
      {{"extract", "a*"}, ExtractRan("a*", ""), 0},
      {{"EXTRACT", "a", Out()}, ExtractRan("a", Out() + "/"), 0},
      {{"reextract", "a", Out()}, ExtractRan("a", Out() + "/"), 0},
      {{"--extract", "a", Out()}, ExtractRan("a", Out() + "/"), 0},
      {{"EXTRACTED", "a", Out()}, ExtractRan("a", Out() + "/"), 0},
      {{"replace-extract", "a"}, ExtractRan("a", ""), 0},
      {{"replace", Missing()},
       ReplaceRan(Missing() + "/"),
       1,
       "install: " + Missing() + ": No such file or directory\n"},
      {{"-replace", Missing()},
       ReplaceRan(Missing() + "/"),
       1,
       "install: " + Missing() + ": No such file or directory\n"},
      // A refusal is not an install: status 3, nothing changed.
      {{"auto", Root()},
       AutoRan(Root()),
       3,
       "install: " + Root() + ": already exists; add overwrite to install over it\n"},
      {{"AUTO", Root()},
       AutoRan(Root()),
       3,
       "install: " + Root() + ": already exists; add overwrite to install over it\n"},
  });
}

// Status 2 always comes with a line on standard error that says what is wrong.
TEST_F(DispatchTest, MissingArgumentsAndUnknownWordsAreUsageErrors) {
  const auto missing = [](const std::string& what) { return "install: missing argument (" + what + ")\n"; };
  const auto unknown = [](const std::string& word) { return "install: unknown command '" + word + "'\n"; };
  Expect({
      {{"extract"}, kExtractSyntax, 2, missing("the mask")},
      {{"Extract"}, kExtractSyntax, 2, missing("the mask")},
      {{"replace"}, kReplaceSyntax, 2, missing("the directory")},
      {{"REPLACE"}, kReplaceSyntax, 2, missing("the directory")},
      {{"auto"}, kAutoSyntax, 2, missing("the root")},
      {{"Auto"}, kAutoSyntax, 2, missing("the root")},
      {{""}, kUsage, 2, unknown("")},
      {{"x", "y", "z"}, kUsage, 2, unknown("x")},
      {{"instal"}, kUsage, 2, unknown("instal")},
      {{"atuo", Root()}, kUsage, 2, unknown("atuo")},
      {{"autoinstall", Root()}, kUsage, 2, unknown("autoinstall")},
      {{"automatic"}, kUsage, 2, unknown("automatic")},
      {{"--helps"}, kUsage, 2, unknown("--helps")},
      {{"HELP"}, kUsage, 2, unknown("HELP")},
      {{"-v"}, kUsage, 2, unknown("-v")},
      {{"version"}, kUsage, 2, unknown("version")},
      {{"frob\x1b[2J"}, kUsage, 2, unknown("frob\\033[2J")},
  });
}

// A command line that would do something else than was meant is refused with status 2 before
// anything runs, and standard error names the word: a mistyped option, a mask the shell expanded,
// a surplus word, a directory that is an option in disguise.
TEST_F(DispatchTest, WordsACommandDoesNotTakeAreUsageErrors) {
  const auto unknown = [](const std::string& word) { return "install: unknown option '" + word + "'\n"; };
  const auto surplus = [](const std::string& word) { return "install: unexpected argument '" + word + "'\n"; };
  Expect({
      {{"auto", Missing(), "dat=/srv/data"}, kAutoSyntax, 2, unknown("dat=/srv/data")},
      {{"auto", Missing(), "overwite"}, kAutoSyntax, 2, unknown("overwite")},
      {{"auto", Missing(), "overwrite", "foo"}, kAutoSyntax, 2, unknown("foo")},
      {{"auto", Missing(), "bar=1"}, kAutoSyntax, 2, unknown("bar=1")},
      {{"auto", Missing(), "x\x1b[2J"}, kAutoSyntax, 2, unknown("x\\033[2J")},
      {{"auto", "--root", Missing()}, kAutoSyntax, 2, unknown("--root")},
      {{"auto", "-x"}, kAutoSyntax, 2, unknown("-x")},
      // An option's directory that begins with '-' is an option in disguise too, not ./-x.
      {{"auto", Missing(), "data=-x"}, kAutoSyntax, 2, unknown("-x")},
      {{"auto", Missing(), "msgs= --all"}, kAutoSyntax, 2, unknown("--all")},
      {{"auto", Missing(), "overwrite", "theme=-"}, kAutoSyntax, 2, unknown("-")},
      {{"extract", "unix.install.txt", "upgrade.txt", "whatsnew.txt", Out()},
       kExtractSyntax,
       2,
       surplus("whatsnew.txt")},
      {{"extract", "a*", Out(), "ignored"}, kExtractSyntax, 2, surplus("ignored")},
      {{"extract", "-a*", Out()}, kExtractSyntax, 2, unknown("-a*")},
      {{"extract", "a*", "-out"}, kExtractSyntax, 2, unknown("-out")},
      {{"replace", Missing(), "ignored"}, kReplaceSyntax, 2, surplus("ignored")},
      {{"Replace", "--all"}, kReplaceSyntax, 2, unknown("--all")},
  });
  EXPECT_FALSE(FileExists(Missing())) << "nothing ran";
  EXPECT_FALSE(FileExists(dir_ / "-x")) << "nothing ran";
  EXPECT_EQ(ListTree(Out()), "") << "nothing ran";
}

// A help word after a command word asks for that command's syntax: shown, with success.
TEST_F(DispatchTest, HelpAfterACommandShowsItsSyntax) {
  Expect({
      {{"auto", "--help"}, kAutoSyntax, 0},
      {{"auto", "-h"}, kAutoSyntax, 0},
      {{"extract", "help"}, kExtractSyntax, 0},
      {{"replace", "--help"}, kReplaceSyntax, 0},
  });
  EXPECT_FALSE(FileExists(dir_ / "--help")) << "no install into ./--help";
}

}  // namespace
