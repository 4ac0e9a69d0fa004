// The full-screen installer: start-up, codepage question, header and main menu.
#include "screens/interactive_mode.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <unistd.h>

#include "screens/codepage_check.h"
#include "screens/directory_form.h"
#include "screens/furniture.h"
#include "screens/install_screen.h"
#include "screens/repaint.h"
#include "screens/screen_state.h"
#include "screens/text_viewer.h"
#include "support/console.h"
#include "support/interrupts.h"

namespace {

// The menu's items, each 31 characters, on rows 17-20 from column 25.
constexpr std::string_view MenuItems[] = {
    "     %  INSTALL TAVRIN BBS     ",
    "     %  READ WHATS NEW         ",
    "     %  UPGRADE INFORMATION    ",
    "     %  ABORT INSTALLATION     ",
};
constexpr int kItemCount = 4;
constexpr int kInstallItem = 1, kWhatsNewItem = 2, kUpgradeItem = 3, kAbortItem = 4;

void DrawMenu(int selection) {
  for (int item = 1; item <= kItemCount; ++item) {
    Screen->WriteAt(25, static_cast<std::uint8_t>(16 + item), item == selection ? 31 : 7, MenuItems[item - 1]);
  }
}

// The main menu, until the operator leaves it or an installation has run; the exit status.
int MainMenu(std::string& afterScreen) {
  int selection = kWhatsNewItem;
  const RepaintLayer layer(RepaintLayer::Covers::WholeScreen, [&selection] {
    ShowHeader();
    DrawMenu(selection);
  });
  for (;;) {
    DrawMenu(selection);
    const std::uint8_t key = ReadKey();
    if (key == 0) {
      const std::uint8_t code = ReadKey();
      if (code == KeyUp && selection > 1) --selection;
      if (code == KeyDown && selection < kItemCount) ++selection;
      continue;
    }
    if (key == kKeyEscape) break;
    if (key != kKeyEnter) continue;
    if (selection == kAbortItem) break;
    if (selection == kInstallItem) {
      if (const std::unique_ptr<InstallRun> run = DirectoryForm(); run != nullptr) {
        return RunInteractiveInstall(*run, afterScreen);  // never back to the menu
      }
    }
    if (selection == kWhatsNewItem) ViewTextFile("whatsnew.txt");
    if (selection == kUpgradeItem) ViewTextFile("upgrade.txt");
    ShowHeader();
  }
  WipeScreen();
  return 0;
}

}  // namespace

int RunInteractiveMode() {
  // The screens need 80 x 23. On a smaller terminal their prompts and buttons would lie off the
  // screen and the installer would seem to hang, so it says so before it touches the terminal.
  const TerminalSize size = MeasureTerminal(STDOUT_FILENO);
  if (size.Columns < kMinColumns || size.Rows < kMinRows) {
    ConsoleLine(TooSmallText(size) + ". Use \"install auto <root>\" instead.");
    return 1;
  }

  HoldCauses();  // a failure's cause is told on the restored terminal, below the installer's last screen
  Keyboard = new TInput();
  Screen = new TOutput();
  RepaintOnRequests();
  CodepageCheck();
  ShowHeader();
  std::string afterScreen;
  const int status = MainMenu(afterScreen);
  EndInteractive();
  // Like the closing text, told on the restored terminal: where replaced files went, or the undoing.
  if (!afterScreen.empty()) ConsoleLine(afterScreen);
  ReleaseCauses();
  // A run stopped by a signal, undone: the program ends by that signal, as it would have.
  EndByNotedInterrupt();
  return status;
}
