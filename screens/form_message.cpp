// The directory form's two message rows.
#include "screens/form_message.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "install/install_dirs.h"
#include "screens/screen_state.h"
#include "support/console.h"
#include "support/utf8.h"

namespace {

constexpr std::uint8_t kMessageRow = 21;
constexpr std::size_t kRowWidth = 79;
constexpr std::uint8_t kMessageAttr = 12;  // light red, as in the fatal error box

constexpr std::string_view kErrorLead = "ERROR: ";
constexpr std::string_view kInstallOverLead = "F2 again installs over it; changed files are kept in ";

// Where each cell's character begins in text: a byte each, or in Utf8Mode a whole UTF-8 character.
std::vector<std::size_t> CellStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    const std::size_t length = Screen->Utf8Mode ? MultiByteCharAt(text.substr(i)) : 0;
    i += length == 0 ? 1 : length;
  }
  return starts;
}

// The text as it fits the row: whole, or its words up to the first '/', "..", and the end of the rest.
std::string FitRow(const std::string& text) {
  const std::vector<std::size_t> starts = CellStarts(text);
  if (starts.size() <= kRowWidth) return text;
  std::size_t words = text.find('/');
  if (words == std::string::npos || words + 2 >= kRowWidth) words = 0;
  // The words are plain ASCII text of the program: a byte is a cell.
  const std::size_t tailCells = kRowWidth - 2 - words;
  return text.substr(0, words) + ".." + text.substr(starts[starts.size() - tailCells]);
}

void ShowRow(std::uint8_t row, const std::string& text) {
  const std::string shown = FitRow(text);
  const std::size_t cells = CellStarts(shown).size();
  // Centred, an odd surplus to the right.
  const std::size_t left = (kRowWidth - cells) / 2;
  std::string line(left, ' ');
  line.append(shown).append(kRowWidth - cells - left, ' ');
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

FormMessage InstallOverMessage(const Failure& failure, std::string_view root) {
  std::string offer(kInstallOverLead);
  offer.append(root).append("backup/");
  return {ErrorLine(failure.message), offer};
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
