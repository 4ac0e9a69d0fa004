// The command line: which of the four modes runs, the help texts and the version.
#include "app/dispatch.h"

#include <string>

#include "install/commands/auto_install.h"
#include "install/commands/extract_command.h"
#include "install/commands/replace_command.h"
#include "install/commands/rollback_command.h"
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
    "  install rollback <root> [run]   Undo the last run (or a killed one) in <root>",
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
    " Syntax: install replace <root Tavrin dir> [check] [porcelain]",
    "Example: install replace c:\\tavrin",
};

constexpr std::string_view kRollbackSyntax[] = {
    "",
    " Syntax: install rollback <root Tavrin dir> [run] [force] [check]",
    "Example: install rollback /srv/tavrin",
};

constexpr std::string_view kAutoSyntax[] = {
    "",
    " Syntax: install auto <root Tavrin dir> [options] [overwrite] [check] [porcelain]",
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

// A wrong command line: the syntax text, and what is wrong on standard error.
template <std::size_t N>
int UsageError(const std::string_view (&syntax)[N], const Failure& problem) {
  PrintLines(syntax, kUsageErrorStatus);
  ReportCause(problem);
  return kUsageErrorStatus;
}

// What is wrong with the arguments of a command that takes at most `most` of them after its word,
// none beginning with '-': the first surplus word, or a directory or mask that looks like an option.
Failure ArgumentsProblem(const std::vector<std::string_view>& args, std::size_t most) {
  if (args.size() > most + 1) return Fail(kUnexpectedArgument, "", Quoted(args[most + 1]));
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!args[i].empty() && args[i].front() == '-') return Fail(kUnknownOption, "", Quoted(args[i]));
  }
  return {};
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
  // A help word after a command word asks for that command's syntax.
  const bool help = enough && IsOneOf(args[1], kHelpWords);
  // EXTRACT and REPLACE are found inside longer words (and EXTRACT first); AUTO must match whole.
  if (word.find("EXTRACT") != std::string::npos) {
    if (!enough) return UsageError(kExtractSyntax, Fail(kMissingArgument, "", InParentheses("the mask")));
    if (help) return PrintLines(kExtractSyntax, 0);
    // An unquoted mask the shell expanded leaves more words than mask and directory.
    if (const Failure problem = ArgumentsProblem(args, 2); problem) return UsageError(kExtractSyntax, problem);
    return ExtractCommand(args[1], args.size() >= 3 ? args[2] : std::string_view());
  }
  if (word.find("REPLACE") != std::string::npos) {
    if (!enough) return UsageError(kReplaceSyntax, Fail(kMissingArgument, "", InParentheses("the directory")));
    if (help) return PrintLines(kReplaceSyntax, 0);
    // After the directory: check and porcelain, each once, in either order.
    ReplaceWords words;
    for (std::size_t i = 2; i < args.size(); ++i) {
      bool& word = args[i] == "check" ? words.check : words.porcelain;
      if ((args[i] != "check" && args[i] != "porcelain") || word) {
        return UsageError(kReplaceSyntax, Fail(kUnexpectedArgument, "", Quoted(args[i])));
      }
      word = true;
    }
    if (const Failure problem = ArgumentsProblem(args, args.size() - 1); problem) {
      return UsageError(kReplaceSyntax, problem);
    }
    return ReplaceCommand(args[1], words);
  }
  if (word == "ROLLBACK") {
    if (!enough) return UsageError(kRollbackSyntax, Fail(kMissingArgument, "", InParentheses("the root")));
    if (help) return PrintLines(kRollbackSyntax, 0);
    if (const Failure problem = ArgumentsProblem(args, 4); problem) return UsageError(kRollbackSyntax, problem);
    if (const Failure problem = RollbackArgumentsProblem(args); problem) return UsageError(kRollbackSyntax, problem);
    return RollbackCommand(args);
  }
  if (word == "AUTO") {
    if (!enough) return UsageError(kAutoSyntax, Fail(kMissingArgument, "", InParentheses("the root")));
    if (help) return PrintLines(kAutoSyntax, 0);
    // An empty root or directory option would mean "/", a mistyped option something else than was
    // asked for: the command line is wrong, not the install.
    if (const Failure problem = AutoArgumentsProblem(args); problem) return UsageError(kAutoSyntax, problem);
    return AutoInstall(args);
  }
  return UsageError(kUsageText, Fail(kUnknownCommand, "", Quoted(args[0])));
}
