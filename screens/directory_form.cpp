// The form in which the operator chooses the installation's directories.
#include "screens/directory_form.h"

#include <cstdint>
#include <string>

#include "install/install_dirs.h"
#include "screens/furniture.h"
#include "screens/line_editor.h"
#include "screens/repaint.h"
#include "screens/screen_state.h"
#include "support/strings.h"

namespace {

constexpr std::uint8_t kFieldColumn = 30;
constexpr std::uint8_t kFieldWidth = 40;
constexpr std::uint8_t kButtonRow = 23;
constexpr int kF2Button = 6;
constexpr int kEscButton = 7;

struct FormField {
  std::string_view label;
  std::uint8_t labelColumn;  // labels end in column 28
  std::uint8_t row;
  std::string ChosenDirs::*member;
};

// The form edits whole directories; they go into InstallDirs (cut to their fields) when it closes.
constexpr FormField kFields[] = {
    {"System Directory", 13, 15, &ChosenDirs::RootDir}, {"Data Directory", 15, 16, &ChosenDirs::DataDir},
    {"Theme Directory", 14, 17, &ChosenDirs::ThemeDir}, {"Msg Base Directory", 11, 18, &ChosenDirs::MsgBaseDir},
    {"Logs Directory", 15, 19, &ChosenDirs::LogsDir},
};

// A directory that cannot be stored is shown in these two rows, between the fields and the buttons,
// until the edit that follows ends.
constexpr std::uint8_t kErrorRow = 21;
constexpr int kErrorWidth = 79;
constexpr std::uint8_t kErrorAttr = 12;  // light red, as in the fatal error box

constexpr std::string_view kButtonLine = "Press |08[|15F2|08] |07to begin install or |08[|15ESC|08] |07to Quit";

enum class FormResult { Stay, Confirm, Quit };

// Stores an edited field, made absolute so that it means the same after the closing text's change
// of directory; a new root takes the directories that lay under the old one along.
void StoreField(ChosenDirs& dirs, int position, const std::string& edited) {
  const std::string value = AbsoluteDir(WithTrailingSlash(edited));
  if (position != 1) {
    dirs.*kFields[position - 1].member = value;
    return;
  }
  if (value == dirs.RootDir) return;
  for (std::string ChosenDirs::*member :
       {&ChosenDirs::DataDir, &ChosenDirs::ThemeDir, &ChosenDirs::MsgBaseDir, &ChosenDirs::LogsDir}) {
    dirs.*member = RerootPath(dirs.*member, dirs.RootDir, value);
  }
  dirs.RootDir = value;
}

// Shows why the directories cannot be used yet: the message and, below it, the directory (its end
// when it is wider than the screen).
void ShowOverlongDir(const std::string& dir) {
  const std::string shown = dir.size() <= kErrorWidth ? dir : ".." + dir.substr(dir.size() - (kErrorWidth - 2));
  const std::string message = "ERROR: " + std::string(kOverlongDirText);
  Screen->WriteAt(1, kErrorRow, kErrorAttr, PadCenter(message, kErrorWidth, ' ', true));
  Screen->WriteAt(1, kErrorRow + 1, kErrorAttr, PadCenter(shown, kErrorWidth, ' ', true));
}

void ClearOverlongDir() {
  const std::string blanks(kErrorWidth, ' ');
  Screen->WriteAt(1, kErrorRow, 7, blanks);
  Screen->WriteAt(1, kErrorRow + 1, 7, blanks);
}

// The field to correct for a directory that does not fit: its own, or the root's for one derived
// from the root.
int PositionToCorrect(const ChosenDirs& dirs, const std::string& dir) {
  for (int position = 1; position <= 5; ++position) {
    if (dirs.*kFields[position - 1].member == dir) return position;
  }
  return 1;
}

// Applies the key that ended a field edit (as EditField reported it in LastKey).
FormResult FieldKey(int& position) {
  switch (LastKey) {
    case KeyDown:
      ++position;
      break;
    case KeyUp:
      position = position == 1 ? kEscButton : position - 1;
      break;
    case KeyF2:
    case kKeyCtrlS:
      return FormResult::Confirm;
    case kKeyEscape:
      return FormResult::Quit;
    default:
      break;  // PgUp, PgDn: the same field again
  }
  return FormResult::Stay;
}

// Highlights a button and applies the key pressed there; only the listed keys act.
FormResult ButtonKey(int& position) {
  const bool onF2 = position == kF2Button;
  const auto highlight = [onF2] { Screen->WriteAt(onF2 ? 26 : 51, kButtonRow, 31, onF2 ? "F2" : "ESC"); };
  highlight();
  // Drawn anew, the form leaves the cursor where its drawing ends; the wait keeps it where the last
  // edit left it.
  const std::uint16_t x = Screen->CursorX;
  const std::uint16_t y = Screen->CursorY;
  const RepaintLayer layer(RepaintLayer::Covers::Part, [&highlight, x, y] {
    highlight();
    Screen->MoveCursor(x, y);
  });
  std::uint8_t key = ReadKey();
  const bool extended = key == 0;
  if (extended) key = ReadKey();
  LastKey = key;
  if (extended) {
    switch (key) {
      case KeyF2:
        return FormResult::Confirm;
      case KeyDown:
        position = onF2 ? kEscButton : 1;
        break;
      case KeyUp:
        position = onF2 ? 5 : kF2Button;
        break;
      default:
        break;
    }
    return FormResult::Stay;
  }
  switch (key) {
    case kKeyEnter:
      return onF2 ? FormResult::Confirm : FormResult::Quit;
    case kKeyCtrlS:
      return FormResult::Confirm;
    case kKeyEscape:
      return FormResult::Quit;
    default:
      return FormResult::Stay;
  }
}

// The form's fixed text, the heading and the labels, over a cleared work area.
void DrawFormText() {
  ClearWorkArea();
  Screen->WriteAt(13, 13, 11, "Enter the directories where Tavrin should be installed:");
  for (const FormField& field : kFields) Screen->WriteAt(field.labelColumn, field.row, 7, field.label);
}

// The button line (which also takes away the highlight a button wait left) and the five directories.
void DrawButtonsAndFields(const ChosenDirs& dirs) {
  Screen->WriteAtPiped(19, kButtonRow, 7, 64, kButtonLine);
  for (const FormField& field : kFields) {
    Screen->WriteAt(kFieldColumn, field.row, 15, PadRight(dirs.*field.member, kFieldWidth, ' '));
  }
}

}  // namespace

bool DirectoryForm() {
  DrawFormText();
  ChosenDirs dirs = DirsUnderRoot("/tavrin/");
  int position = 1;
  std::string overlong;  // the directory the message rows show, or none
  const RepaintLayer layer(RepaintLayer::Covers::WholeScreen, [&dirs, &overlong] {
    ShowHeader();
    DrawFormText();
    DrawButtonsAndFields(dirs);
    if (!overlong.empty()) ShowOverlongDir(overlong);
  });

  FormResult result = FormResult::Stay;
  while (result == FormResult::Stay) {
    DrawButtonsAndFields(dirs);
    if (position <= 5) {
      const FormField& field = kFields[position - 1];
      const std::string edited = EditField(kFieldColumn, field.row, kFieldWidth, kFieldWidth, dirs.*field.member);
      StoreField(dirs, position, edited);  // kept whatever key ended the edit
      result = FieldKey(position);
    } else {
      result = ButtonKey(position);
    }
    if (!overlong.empty()) {
      ClearOverlongDir();
      overlong.clear();
    }
    // Stored cut, a directory would name another place: the form stays open on the field to correct.
    if (result == FormResult::Confirm) {
      overlong = FirstOverlongDir(dirs);
      if (!overlong.empty()) {
        ShowOverlongDir(overlong);
        position = PositionToCorrect(dirs, overlong);
        result = FormResult::Stay;
      }
    }
  }
  StoreChosenDirs(dirs);
  return result == FormResult::Confirm;
}
