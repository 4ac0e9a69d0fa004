// install auto <root> [options]: a complete installation with console lines instead of screens.
#include "install/auto_install.h"

#include <string>

#include "install/data_files.h"
#include "install/install_dirs.h"
#include "install/install_steps.h"
#include "support/console.h"
#include "support/files.h"
#include "support/strings.h"

namespace {

constexpr int kInstallFailed = 1;  // the exit status of an automated install that stopped at a failure

struct AutoSettings {
  std::string root;
  std::string msgs, data, theme;  // empty when the option is not given (a given one is at least "/")
  bool overwrite = false;
};

struct DirectoryOption {
  std::string_view key;
  std::string AutoSettings::*value;
  std::string_view existsMessage;
};

constexpr DirectoryOption kDirectoryOptions[] = {
    {"msgs", &AutoSettings::msgs, "Msgs directory already exists: "},
    {"data", &AutoSettings::data, "Data directory already exists: "},
    {"theme", &AutoSettings::theme, "Theme directory already exists: "},
};

// An option's value as a directory, without blanks around it or control characters in it; without
// the final separator yet.
std::string OptionValue(std::string value) { return StripControls(TrimChar(value, ' ')); }

bool IsDirectoryOption(std::string_view key) {
  for (const DirectoryOption& option : kDirectoryOptions) {
    if (key == option.key) return true;
  }
  return false;
}

constexpr std::string_view kOverwrite = "overwrite";

// The key of an option, in lower case, and its value after the '='.
std::string OptionKey(std::string_view arg, std::string& value) {
  value = std::string(arg);
  return LowerStr(NextWord(value, '='));
}

// A refusal to touch an existing directory: its line on standard output, its cause on standard error.
int Refuse(std::string_view message, const std::string& dir) {
  ConsoleLine(std::string(message) + dir);
  ReportCause(Fail(kInstallDirectoryExists, dir));
  return kRefusedStatus;
}

// Reads the options after the root; overwrite counts wherever it stands. 0, or kRefusedStatus when
// an option names an existing directory without overwrite (its message printed).
int ReadOptions(const std::vector<std::string_view>& args, AutoSettings& settings) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string value;
    if (OptionKey(args[i], value) == kOverwrite) settings.overwrite = true;
  }
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string value;
    const std::string key = OptionKey(args[i], value);
    for (const DirectoryOption& option : kDirectoryOptions) {
      if (key != option.key) continue;
      const std::string dir = AbsoluteDir(AddTrailingSeparator(OptionValue(value)));
      if (!settings.overwrite && IsDirectory(dir)) return Refuse(option.existsMessage, dir);
      settings.*option.value = dir;
    }
  }
  return 0;
}

ChosenDirs ChooseDirs(const AutoSettings& s) {
  ChosenDirs dirs = DirsUnderRoot(s.root);
  if (!s.data.empty()) dirs.DataDir = s.data;
  if (!s.msgs.empty()) dirs.MsgBaseDir = s.msgs;
  if (!s.theme.empty()) dirs.ThemeDir = s.theme;
  return dirs;
}

}  // namespace

Failure AutoArgumentsProblem(const std::vector<std::string_view>& args) {
  if (args.size() < 2 || args[1].empty()) return Fail(kEmptyDirectory, "", InParentheses("the root"));
  // A root like "--help" is a mistyped option, not a directory to install into.
  if (args[1].front() == '-') return Fail(kUnknownOption, "", Quoted(args[1]));
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string value;
    const std::string key = OptionKey(args[i], value);
    if (IsDirectoryOption(key)) {
      const std::string dir = OptionValue(value);
      if (dir.empty()) return Fail(kEmptyDirectory, "", Quoted(args[i]));
      // A directory like "-x" is a mistyped option, as a root is.
      if (dir.front() == '-') return Fail(kUnknownOption, "", Quoted(dir));
    } else if (key != kOverwrite) {
      // A typo ("overwite", "dat=") must not install something else than was asked for.
      return Fail(kUnknownOption, "", Quoted(args[i]));
    }
  }
  return {};
}

int AutoInstall(const std::vector<std::string_view>& args) {
  ConsoleLine("");
  ConsoleLine("Tavrin automated installation");
  ConsoleLine("");

  AutoSettings settings;
  // Absolute at once: the data files record it, and the closing advice is to change into it.
  // Never cut: a directory too long for its field is refused by its whole name below.
  settings.root = AbsoluteDir(args[1]);
  if (const int refused = ReadOptions(args, settings); refused != 0) return refused;
  if (!settings.overwrite && IsDirectory(settings.root)) {
    return Refuse("Install directory already exists: ", settings.root);
  }
  settings.root = AddTrailingSeparator(settings.root);
  ConsoleLine("Base directory: " + settings.root);
  ConsoleLine("");

  // Nothing is created unless every directory can be stored whole, the archive is sound and every
  // directory can be made, so that a refused start leaves nothing behind to stand in the way of the
  // corrected one.
  const ChosenDirs dirs = ChooseDirs(settings);
  if (const std::string overlong = FirstOverlongDir(dirs); !overlong.empty()) {
    ReportConsoleFailure(OverlongDirFailure(overlong));
    return kInstallFailed;
  }
  StoreChosenDirs(dirs);
  InstallRun run(ExistingDir::kAccepted);
  Failure failure = run.Check();
  if (!failure) {
    failure = run.PlaceTheSections([&](const InstallStep& step) { return InstallSectionQuiet(run, step); });
  }
  if (!failure) {
    run.CopyReleaseDocuments();
    ConsoleLine("");
    ConsoleLine("Updating data files...");
    run.MoveThemeSettings();
    failure = run.UpdateDataFiles(Utf8Console::kYes);
  }
  run.Finish();
  if (failure) {
    ReportConsoleFailure(failure);
    return kInstallFailed;
  }
  ConsoleLine("");
  ConsoleLine("Installation complete");
  return 0;
}
