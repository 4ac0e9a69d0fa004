// The command line: which of the four modes runs, and the help texts.
#include "app/dispatch.h"

#include <string>

#include "install/auto_install.h"
#include "install/extract_command.h"
#include "install/replace_command.h"
#include "screens/interactive_mode.h"
#include "support/console.h"
#include "support/strings.h"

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

constexpr int kCommandLineError = 2;  // the exit status of a command line that cannot be carried out

template <std::size_t N>
int PrintLines(const std::string_view (&lines)[N]) {
  for (const std::string_view line : lines) ConsoleLine(line);
  return 0;
}

}  // namespace

int Dispatch(const std::vector<std::string_view>& args) {
  if (args.empty()) return RunInteractiveMode();

  const std::string word = UpperStr(args[0]);
  const bool enough = args.size() >= 2;
  // EXTRACT and REPLACE are found inside longer words (and EXTRACT first); AUTO must match whole.
  if (word.find("EXTRACT") != std::string::npos) {
    if (!enough) return PrintLines(kExtractSyntax);
    return ExtractCommand(args[1], args.size() >= 3 ? args[2] : std::string_view());
  }
  if (word.find("REPLACE") != std::string::npos) {
    if (!enough) return PrintLines(kReplaceSyntax);
    return ReplaceCommand(args[1]);
  }
  if (word == "AUTO") {
    if (!enough) return PrintLines(kAutoSyntax);
    // An empty root or directory option would mean "/": the command line is wrong, not the install.
    if (!AutoArgumentsComplete(args)) {
      (void)PrintLines(kAutoSyntax);
      return kCommandLineError;
    }
    return AutoInstall(args);
  }
  return PrintLines(kUsageText);
}
