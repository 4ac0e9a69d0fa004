// The directory form's two message rows.
#include "screens/form_message.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "install/plan/install_dirs.h"
#include "screens/screen_state.h"
#include "support/console.h"
#include "support/display_width.h"

namespace {

constexpr std::uint8_t kMessageRow = 21;
constexpr std::size_t kRowWidth = 79;
constexpr std::uint8_t kMessageAttr = 12;  // light red, as in the fatal error box

constexpr std::string_view kErrorLead = "ERROR: ";
// Never a path of the backup: cut to the row it would read as one relative to the working directory.
constexpr std::string_view kInstallOverKept =
    "F2 again installs over it, its directories kept; replaced files in its backup/";
constexpr std::string_view kInstallOverTyped =
    "F2 again installs over it, directories as typed; replaced files in its backup/";

// The text as it fits the row: whole, or its words up to the first '/', "..", and the end of the
// rest (whole characters, in UTF-8 as many cells of them as fit).
std::string FitRow(const std::string& text) {
  const bool utf8 = Screen->Utf8Mode;
  if (CellCount(text, utf8) <= kRowWidth) return text;
  std::size_t words = text.find('/');
  if (words == std::string::npos || words + 2 >= kRowWidth) words = 0;
  // The words are plain ASCII text of the program: a byte is a cell.
  const std::size_t tailCells = kRowWidth - 2 - words;
  // The end's characters from the last back, while they fit.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i += ShownCharAt(text.substr(i), utf8).length) starts.push_back(i);
  std::size_t tail = text.size();
  for (auto start = starts.rbegin(); start != starts.rend(); ++start) {
    if (CellCount(text.substr(*start), utf8) > tailCells) break;
    tail = *start;
  }
  return text.substr(0, words) + ".." + text.substr(tail);
}

void ShowRow(std::uint8_t row, const std::string& text) {
  // Centred, an odd surplus to the right.
  const std::string line = CenterInCells(FitRow(text), kRowWidth, Screen->Utf8Mode);
  if (Screen->Utf8Mode) {
    Screen->WriteAtUtf8(1, row, kMessageAttr, line);
  } else {
    Screen->WriteAt(1, row, kMessageAttr, line);
  }
}

// The cause as the message row shows it. The path is the operator's own text (a field, or a part of
// one), shown as the fields show it; the detail may come from the archive, so it is made visible.
std::string CauseText(const Failure& failure) {
  std::string text;
  if (!failure.path.empty()) text.append(failure.path).append(": ");
  text.append(ErrorReason(failure.code));
  if (!failure.detail.empty()) text.append(" ").append(VisibleText(failure.detail));
  return text;
}

std::string ErrorLine(std::string_view message) {
  std::string line(kErrorLead);
  return line.append(message);
}

}  // namespace

FormMessage FailureMessage(const Failure& failure) {
  if (failure.code == kDirectoryTooLong) return {ErrorLine(kOverlongDirText), failure.path};
  return {ErrorLine(failure.message), CauseText(failure)};
}

FormMessage InstallOverMessage(const Failure& failure, bool dirsKept) {
  return {ErrorLine(failure.message), std::string(dirsKept ? kInstallOverKept : kInstallOverTyped)};
}

void ShowFormMessage(const FormMessage& message) {
  ShowRow(kMessageRow, message.first);
  ShowRow(kMessageRow + 1, message.second);
}

void ClearFormMessage() {
  const std::string blanks(kRowWidth, ' ');
  Screen->WriteAt(1, kMessageRow, 7, blanks);
  Screen->WriteAt(1, kMessageRow + 1, 7, blanks);
}
