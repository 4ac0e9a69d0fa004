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
  std::string msgs, data, theme;
  bool hasMsgs = false, hasData = false, hasTheme = false;
  bool overwrite = false;
};

struct DirectoryOption {
  std::string_view key;
  std::string AutoSettings::*value;
  bool AutoSettings::*present;
  std::string_view existsMessage;
};

constexpr DirectoryOption kDirectoryOptions[] = {
    {"msgs", &AutoSettings::msgs, &AutoSettings::hasMsgs, "Msgs directory already exists: "},
    {"data", &AutoSettings::data, &AutoSettings::hasData, "Data directory already exists: "},
    {"theme", &AutoSettings::theme, &AutoSettings::hasTheme, "Theme directory already exists: "},
};

// Reads the options after the root. False when a directory option names an existing directory
// before overwrite was given: its message has then been printed.
bool ReadOptions(const std::vector<std::string_view>& args, AutoSettings& settings) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string value(args[i]);
    const std::string key = LowerStr(NextWord(value, '='));
    if (key == "overwrite") {
      settings.overwrite = true;
      continue;
    }
    for (const DirectoryOption& option : kDirectoryOptions) {
      if (key != option.key) continue;
      const std::string dir = AddTrailingSeparator(StripControls(Bounded(TrimChar(value, ' '))));
      // Each option is tested when read: overwrite only covers the options after it.
      if (!settings.overwrite && IsDirectory(dir)) {
        ConsoleLine(std::string(option.existsMessage) + dir);
        return false;
      }
      settings.*option.value = dir;
      settings.*option.present = true;
    }
  }
  return true;
}

void FillInstallDirs(const AutoSettings& s) {
  InstallDirSet& d = InstallDirs;
  d.RootDir = s.root;
  const std::string& root = d.RootDir.Str();
  d.MsgBaseDir = s.hasMsgs ? s.msgs : root + "msgs/";
  d.DataDir = s.hasData ? s.data : root + "data/";
  d.ThemeDir = s.hasTheme ? s.theme : root + "themes/";
  d.LogsDir = root + "logs/";
  SetDerivedDirs();
}

}  // namespace

int AutoInstall(const std::vector<std::string_view>& args) {
  ConsoleLine("");
  ConsoleLine("Tavrin automated installation");
  ConsoleLine("");

  AutoSettings settings;
  settings.root = Bounded(args[1]);
  if (!ReadOptions(args, settings)) return 0;
  if (!settings.overwrite && IsDirectory(settings.root)) {
    ConsoleLine("Install directory already exists: " + settings.root);
    return 0;
  }
  settings.root = AddTrailingSeparator(settings.root);
  ConsoleLine("Base directory: " + settings.root);
  ConsoleLine("");

  FillInstallDirs(settings);
  const auto showFailure = [](std::string_view message, int /*error*/) { ConsoleLine(message); };
  const int error = CreateTreeAndInstallSections(true, showFailure, [](const InstallStep& step) {
    return InstallSectionQuiet(step.AutomatedLabel, kArchiveBaseName, step.Section, StepDirectory(step.Destination));
  });
  if (error != 0) return kInstallFailed;
  CopyReleaseDocuments();
  ConsoleLine("");
  ConsoleLine("Updating data files...");
  MoveThemeSettings();
  UpdateDataFiles(true);
  ConsoleLine("");
  ConsoleLine("Installation complete");
  return 0;
}
