// The command line: which of the four modes runs, the help texts and the version.
#include "app/dispatch.h"

#include <string>

#include "install/auto_install.h"
#include "install/extract_command.h"
#include "install/replace_command.h"
#include "screens/interactive_mode.h"
#include "support/console.h"
#include "support/strings.h"
#include "support/version.h"

namespace {

constexpr std::string_view kUsageText[] = {
    "",
    "Syntax:",
    "",
    "  install                         Begin full installation",
    "  install auto <root> [options]   Automated install to <root>",
    "  install replace <dir>           Replace system files in <dir> with latest",
    "  install extract <mask> <dir>    Extract file or mask into <dir>",
    "",
    "Examples:",
    "",
    "  install replace c:\\tavrin",
    "  install extract userchat* c:\\tavrin\\text",
    "  install auto c:\\tavrin",
    "  install auto c:\\tavrin overwrite",
    "  install auto c:\\tavrin theme=c:\\tavrinthemes data=c:\\tavrindata",
    "  install auto c:\\tavrin msgs=c:\\tavrinmsgs overwrite",
    "",
};

constexpr std::string_view kExtractSyntax[] = {
    "",
    " Syntax: install extract filename_or_mask [destination directory]",
    "Example: install extract msg_index* c:\\tavrin\\text",
};

constexpr std::string_view kReplaceSyntax[] = {
    "",
    " Syntax: install replace <root Tavrin dir>",
    "Example: install replace c:\\tavrin",
};

constexpr std::string_view kAutoSyntax[] = {
    "",
    " Syntax: install auto <root Tavrin dir> [options]",
    "Example: install auto c:\\tavrin",
};

constexpr std::string_view kHelpWords[] = {"--help", "-h", "help"};
constexpr std::string_view kVersionWords[] = {"--version", "-V"};
constexpr std::string_view kVersionLine = "install " INSTALLER_VERSION_TEXT;

// A mistyped or incomplete command line prints help too, but must not pass for success in a script.
constexpr int kUsageErrorStatus = 2;

template <std::size_t N>
bool IsOneOf(std::string_view word, const std::string_view (&words)[N]) {
  for (const std::string_view w : words) {
    if (word == w) return true;
  }
  return false;
}

template <std::size_t N>
int PrintLines(const std::string_view (&lines)[N], int status) {
  for (const std::string_view line : lines) ConsoleLine(line);
  return status;
}

}  // namespace

int Dispatch(const std::vector<std::string_view>& args) {
  if (args.empty()) return RunInteractiveMode();
  if (IsOneOf(args[0], kHelpWords)) return PrintLines(kUsageText, 0);
  if (IsOneOf(args[0], kVersionWords)) {
    ConsoleLine(kVersionLine);
    return 0;
  }

  const std::string word = UpperStr(args[0]);
  const bool enough = args.size() >= 2;
  // EXTRACT and REPLACE are found inside longer words (and EXTRACT first); AUTO must match whole.
  if (word.find("EXTRACT") != std::string::npos) {
    if (!enough) return PrintLines(kExtractSyntax, kUsageErrorStatus);
    return ExtractCommand(args[1], args.size() >= 3 ? args[2] : std::string_view());
  }
  if (word.find("REPLACE") != std::string::npos) {
    if (!enough) return PrintLines(kReplaceSyntax, kUsageErrorStatus);
    return ReplaceCommand(args[1]);
  }
  if (word == "AUTO") {
    if (!enough) return PrintLines(kAutoSyntax, kUsageErrorStatus);
    // An empty root or directory option would mean "/": the command line is wrong, not the install.
    if (!AutoArgumentsComplete(args)) return PrintLines(kAutoSyntax, kUsageErrorStatus);
    return AutoInstall(args);
  }
  return PrintLines(kUsageText, kUsageErrorStatus);
}
