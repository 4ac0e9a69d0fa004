// The layout of an installation, said once: the directories of the tree in the order they are made,
// where each archive section goes, and where the data files live.
#pragma once

#include <string_view>

#include "install/plan/install_plan.h"

// A directory of the tree: a member, or a fixed path below one (relative, ending in '/').
struct TreeDir {
  DirBase base;
  std::string_view below;
  friend constexpr bool operator==(const TreeDir&, const TreeDir&) = default;
};

// The fixed subdirectories that are not stored anywhere.
inline constexpr TreeDir kThemeScriptsDir = {DirBase::Theme, "default/scripts/"};
inline constexpr TreeDir kThemeTextDir = {DirBase::Theme, "default/text/"};
inline constexpr TreeDir kThemeMenusDir = {DirBase::Theme, "default/menus/"};
inline constexpr TreeDir kThemeDefaultDir = {DirBase::Theme, "default/"};  // theme.ini's place
inline constexpr TreeDir kDocsDir = {DirBase::Root, "docs/"};
inline constexpr TreeDir kUploadsDir = {DirBase::Root, "files/uploads/"};

// The release documents, copied from the working directory into RootDir/docs/ in this order.
inline constexpr std::string_view kReleaseDocuments[] = {"whatsnew.txt", "upgrade.txt", "unix.install.txt"};

// The directories of the tree, in the order they are made. Directories on the way (default/,
// files/, echomail/) come into being with them and are not tested by themselves.
inline constexpr TreeDir kTreeDirs[] = {
    {DirBase::Root, ""},
    {DirBase::Data, ""},
    {DirBase::Logs, ""},
    {DirBase::MsgBase, ""},
    {DirBase::Semaphore, ""},
    {DirBase::Theme, ""},
    kThemeScriptsDir,
    kThemeTextDir,
    kThemeMenusDir,
    {DirBase::LocalQwk, ""},
    kDocsDir,
    kUploadsDir,
    {DirBase::EchoIn, ""},
    {DirBase::EchoOut, ""},
    {DirBase::EchoUnsecure, ""},
};

// The install steps both install runs perform, in this order: each archive section into its
// directory, with the full-screen progress line's label and the automated install's label.
struct InstallStep {
  std::string_view Section;
  TreeDir Destination;
  std::string_view Label;
  std::string_view AutomatedLabel;
};

inline constexpr InstallStep kInstallSteps[] = {
    {"ROOT", {DirBase::Root, ""}, "Installing root files", "Root files"},
    {"DATA", {DirBase::Data, ""}, "Installing data files", "Data files"},
    {"TEXT", kThemeTextDir, "Installing display files", "Display files"},
    {"MENUS", kThemeMenusDir, "Installing menu files", "Menu files"},
    {"SCRIPT", kThemeScriptsDir, "Installing script files", "Script files"},
    {"DOCS", kDocsDir, "Installing documentation", "Documentation"},
};

// The theme settings file comes with the display files and is moved up into the default theme.
inline constexpr std::string_view kThemeSettingsFile = "theme.ini";

// The data files: the configuration in the root, the base lists in the data directory.
inline constexpr std::string_view kConfigFile = "tavrin.dat";
inline constexpr std::string_view kMsgBasesFile = "mbases.dat";
inline constexpr std::string_view kFileBasesFile = "fbases.dat";

// The package's programs, which replace writes into the installation's root directory, and the
// prompt file it writes into its data directory.
inline constexpr std::string_view ExecutableNames[] = {
    "tavsrv", "tavbatch", "tavrin", "tavwatch", "tavconv", "tavmail", "tavpkt", "tavcomp", "taved",
};
inline constexpr std::string_view kPromptFile = "prompts.dat";
constexpr bool IsExecutableName(std::string_view name) {
  for (const std::string_view program : ExecutableNames) {
    if (name == program) return true;
  }
  return false;
}

// The directory's path in a plan.
std::string TreeDirPath(const InstallPlan& plan, const TreeDir& dir);
