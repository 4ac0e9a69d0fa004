// The form in which the operator chooses the installation's directories.
#include "screens/directory_form.h"

#include <array>
#include <cstdint>
#include <string>

#include "install/plan/install_dirs.h"
#include "install/plan/recorded_layout.h"
#include "screens/form_check.h"
#include "screens/form_message.h"
#include "screens/furniture.h"
#include "screens/line_editor.h"
#include "screens/repaint.h"
#include "screens/screen_state.h"
#include "support/display_width.h"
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

// The form's fields in their order on the screen, from the plan's table: rows 15 to 19, each label
// ending in column 28. The form edits whole directories; the plan cuts them to their fields.
constexpr std::array<FormField, 5> FormFields() {
  std::array<FormField, 5> fields{};
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (dir.formPosition == 0) continue;
    fields[static_cast<std::size_t>(dir.formPosition - 1)] = {
        dir.formLabel, static_cast<std::uint8_t>(29 - dir.formLabel.size()),
        static_cast<std::uint8_t>(14 + dir.formPosition), dir.chosen};
  }
  return fields;
}
constexpr std::array<FormField, 5> kFields = FormFields();

constexpr std::string_view kButtonLine = "Press |08[|15F2|08] |07to begin install or |08[|15ESC|08] |07to Quit";

enum class FormResult { Stay, Confirm, Quit };

// Stores an edited field, made absolute so that it means the same after the closing text's change
// of directory; a new root takes the directories that lay under the old one along, and a root that
// holds an installation shows the directories it records (an install over it keeps them).
void StoreField(ChosenDirs& dirs, int position, const std::string& edited) {
  const std::string value = AbsoluteDir(WithTrailingSlash(edited));
  if (position != 1) {
    dirs.*kFields[position - 1].member = value;
    return;
  }
  if (value == dirs.RootDir) return;
  for (const PlanDirectory& dir : kPlanDirectories) {
    if (dir.chosen != nullptr && dir.base != DirBase::Root) {
      dirs.*dir.chosen = RerootPath(dirs.*dir.chosen, dirs.RootDir, value);
    }
  }
  dirs.RootDir = value;
  ChosenDirs kept = dirs;
  if (!KeepRecordedLayout(value, ChosenDirs{}, kept)) dirs = kept;
}

// The position of a field.
int PositionOf(std::string ChosenDirs::*member) {
  for (int position = 1; position <= 5; ++position) {
    if (kFields[position - 1].member == member) return position;
  }
  return 1;
}

bool SameDirs(const ChosenDirs& a, const ChosenDirs& b) {
  for (const FormField& field : kFields) {
    if (a.*field.member != b.*field.member) return false;
  }
  return true;
}

// Whether the installation at the form's root records the directories the form holds: installed
// over, it then keeps them.
bool RecordsTheseDirs(const ChosenDirs& dirs) {
  RecordedLayout recorded;
  return ReadRecordedDirs(dirs.RootDir, recorded) && SameDirs(dirs, recorded.dirs);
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

// The button line (which also takes away the highlight a button wait left) and the five directories,
// each its first 40 cells (in UTF-8 whole characters, as the editor shows them).
void DrawButtonsAndFields(const ChosenDirs& dirs) {
  Screen->WriteAtPiped(19, kButtonRow, 7, 64, kButtonLine);
  for (const FormField& field : kFields) {
    if (Screen->Utf8Mode) {
      Screen->WriteAtUtf8(kFieldColumn, field.row, 15, FitToCells(dirs.*field.member, kFieldWidth, /*utf8=*/true));
    } else {
      Screen->WriteAt(kFieldColumn, field.row, 15, PadRight(dirs.*field.member, kFieldWidth, ' '));
    }
  }
}

}  // namespace

std::unique_ptr<InstallRun> DirectoryForm() {
  DrawFormText();
  ChosenDirs dirs = DirsUnderRoot("/tavrin/");
  int position = 1;
  FormMessage message;       // what the message rows show, until the directories change
  bool installOver = false;  // the message offers to install over the existing directories
  const RepaintLayer layer(RepaintLayer::Covers::WholeScreen, [&dirs, &message] {
    ShowHeader();
    DrawFormText();
    DrawButtonsAndFields(dirs);
    if (!message.Empty()) ShowFormMessage(message);
  });

  std::unique_ptr<InstallRun> run;
  FormResult result = FormResult::Stay;
  while (result == FormResult::Stay) {
    DrawButtonsAndFields(dirs);
    const ChosenDirs before = dirs;
    if (position <= 5) {
      const FormField& field = kFields[position - 1];
      const std::string edited = EditField(kFieldColumn, field.row, kFieldWidth, kFieldWidth, dirs.*field.member);
      StoreField(dirs, position, edited);  // kept whatever key ended the edit
      result = FieldKey(position);
    } else {
      result = ButtonKey(position);
    }
    // The message is about the directories it was found for: an edit takes it away, and with it an
    // offer to install over them.
    if (!message.Empty() && !SameDirs(dirs, before)) {
      ClearFormMessage();
      message = {};
      installOver = false;
    }
    if (result != FormResult::Confirm) continue;
    // Whatever can be found before anything is created keeps the form open, every edit kept, on the
    // field to correct. An existing directory can be installed over: F2 again confirms that.
    FormCheck check = CheckChosenDirs(dirs, installOver ? ExistingDir::kAccepted : ExistingDir::kRefused);
    if (check.run != nullptr) {
      run = std::move(check.run);
      break;
    }
    installOver = check.exists;
    message = installOver ? InstallOverMessage(check.failure, RecordsTheseDirs(dirs)) : FailureMessage(check.failure);
    // Told on the screen only: standard error gets the cause of a failure that ends the run, not
    // of one the operator corrects or accepts here.
    ShowFormMessage(message);
    position = PositionOf(check.field);
    result = FormResult::Stay;
  }
  return run;
}
