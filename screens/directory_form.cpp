// The form in which the operator chooses the installation's directories.
#include "screens/directory_form.h"

#include <cstdint>
#include <string>

#include "install/install_dirs.h"
#include "screens/furniture.h"
#include "screens/line_editor.h"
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
  DirString InstallDirSet::*member;
};

constexpr FormField kFields[] = {
    {"System Directory", 13, 15, &InstallDirSet::RootDir},
    {"Data Directory", 15, 16, &InstallDirSet::DataDir},
    {"Theme Directory", 14, 17, &InstallDirSet::ThemeDir},
    {"Msg Base Directory", 11, 18, &InstallDirSet::MsgBaseDir},
    {"Logs Directory", 15, 19, &InstallDirSet::LogsDir},
};

constexpr std::string_view kButtonLine = "Press |08[|15F2|08] |07to begin install or |08[|15ESC|08] |07to Quit";

enum class FormResult { Stay, Confirm, Quit };

void SetDefaults() {
  InstallDirSet& d = InstallDirs;
  d.RootDir = "/tavrin/";
  const std::string root = d.RootDir.Str();
  d.DataDir = root + "data/";
  d.MsgBaseDir = root + "msgs/";
  d.SemaphoreDir = root + "semaphore/";
  d.ThemeDir = root + "themes/";
  d.LogsDir = root + "logs/";
}

// Stores an edited field; a new root takes the directories that lay under the old one along.
void StoreField(int position, const std::string& edited) {
  const std::string value = WithTrailingSlash(edited);
  if (position != 1) {
    InstallDirs.*kFields[position - 1].member = value;
    return;
  }
  if (value == InstallDirs.RootDir.Str()) return;
  for (DirString InstallDirSet::*member :
       {&InstallDirSet::DataDir, &InstallDirSet::ThemeDir, &InstallDirSet::MsgBaseDir, &InstallDirSet::LogsDir}) {
    InstallDirs.*member = RerootPath(InstallDirs.*member, value);
  }
  InstallDirs.RootDir = value;
}

// Applies the key that ended a field edit (as EditField reported it in LastKey).
FormResult FieldKey(int& position) {
  switch (LastKey) {
    case KeyDown: ++position; break;
    case KeyUp: position = position == 1 ? kEscButton : position - 1; break;
    case KeyF2: case kKeyCtrlS: return FormResult::Confirm;
    case kKeyEscape: return FormResult::Quit;
    default: break;  // PgUp, PgDn: the same field again
  }
  return FormResult::Stay;
}

// Highlights a button and applies the key pressed there; only the listed keys act.
FormResult ButtonKey(int& position) {
  const bool onF2 = position == kF2Button;
  Screen->WriteAt(onF2 ? 26 : 51, kButtonRow, 31, onF2 ? "F2" : "ESC");
  std::uint8_t key = ReadKey();
  const bool extended = key == 0;
  if (extended) key = ReadKey();
  LastKey = key;
  if (extended) {
    switch (key) {
      case KeyF2: return FormResult::Confirm;
      case KeyDown: position = onF2 ? kEscButton : 1; break;
      case KeyUp: position = onF2 ? 5 : kF2Button; break;
      default: break;
    }
    return FormResult::Stay;
  }
  switch (key) {
    case kKeyEnter: return onF2 ? FormResult::Confirm : FormResult::Quit;
    case kKeyCtrlS: return FormResult::Confirm;
    case kKeyEscape: return FormResult::Quit;
    default: return FormResult::Stay;
  }
}

}  // namespace

bool DirectoryForm() {
  ClearWorkArea();
  Screen->WriteAt(13, 13, 11, "Enter the directories where Tavrin should be installed:");
  for (const FormField& field : kFields) Screen->WriteAt(field.labelColumn, field.row, 7, field.label);
  SetDefaults();

  int position = 1;
  FormResult result = FormResult::Stay;
  while (result == FormResult::Stay) {
    // Redrawing the button line also takes away the highlight a button wait left.
    Screen->WriteAtPiped(19, kButtonRow, 7, 64, kButtonLine);
    for (const FormField& field : kFields) {
      Screen->WriteAt(kFieldColumn, field.row, 15, PadRight(InstallDirs.*field.member, kFieldWidth, ' '));
    }
    if (position <= 5) {
      const FormField& field = kFields[position - 1];
      const std::string edited = EditField(kFieldColumn, field.row, kFieldWidth, kFieldWidth, InstallDirs.*field.member);
      StoreField(position, edited);  // kept whatever key ended the edit
      result = FieldKey(position);
    } else {
      result = ButtonKey(position);
    }
  }
  SetDerivedDirs();
  return result == FormResult::Confirm;
}
