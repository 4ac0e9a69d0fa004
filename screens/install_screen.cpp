// The full-screen install run.
#include "screens/install_screen.h"

#include <string>
#include <unistd.h>

#include "install/data_files.h"
#include "install/install_dirs.h"
#include "screens/furniture.h"
#include "screens/repaint.h"
#include "screens/screen_state.h"
#include "support/console.h"
#include "support/strings.h"

namespace {

// Where the closing text sends operators for the installation notes.
constexpr std::string_view kDocumentationHost = "wiki.tavrinbbs.org";

// The progress lines' rows: the directories, one for each section in the order of the steps, and
// the data files over the documentation's.
constexpr std::uint8_t kCreatingDirsRow = 13;
constexpr std::uint8_t kFirstSectionRow = 14;
constexpr std::uint8_t kUpdatingDataRow = 19;

std::uint8_t RowOf(const InstallStep& step) {
  return static_cast<std::uint8_t>(kFirstSectionRow + (&step - &kInstallSteps[0]));
}

// A progress line: a check mark in brackets, the label, dots.
void ShowProgress(std::uint8_t row, std::string_view label) {
  Screen->WriteAtPiped(23, row, 7, 45, Bounded("|08[|15\xFB|08] |07" + std::string(label) + "|08..."));
}

void WriteClosingText(const std::string& root) {
  const std::string lines[] = {
      "Switch to the Tavrin directory (" + root + ") and then:",
      "",
      "Please read the Wiki at " + std::string(kDocumentationHost) + " for installation",
      "instructions and notes on using Tavrin under Linux",
      "",
      "Type \"./tavrin -l\" to login (do this first to make your SysOp account)",
      "Type \"./tavrin -cfg\" to run the configuration utility",
      "",
      "Tavrin servers are started by running TAVSRV",
      "",
      "Enjoy!",
  };
  for (const std::string& line : lines) Screen->WriteTextLine(line);
}

}  // namespace

Failure InstallSectionShown(InstallRun& run, const InstallStep& step) {
  ShowProgress(RowOf(step), step.Label);
  return run.InstallSection(step);
}

namespace {

// The error box for a failure, its cause held until the terminal is restored.
int ShowFailure(const Failure& failure) {
  ReportCause(failure);
  FatalError(failure.message);
  return kFatalErrorStatus;
}

}  // namespace

int RunInteractiveInstall(InstallRun& run) {
  // The progress lines and the closing text come and go with the run; a repaint sends again what
  // the screen model holds of them.
  const RepaintLayer layer(RepaintLayer::Covers::WholeScreen, [] { Screen->Repaint(); });
  ClearWorkArea();
  ShowProgress(kCreatingDirsRow, kCreatingDirsLabel);
  // The form has checked the archive and the directories: from here on the run creates.
  Failure failure = run.PlaceTheSections([&](const InstallStep& step) { return InstallSectionShown(run, step); });
  if (!failure) {
    run.MoveThemeSettings();
    ShowProgress(kUpdatingDataRow, kUpdatingDataLabel);
    failure = run.UpdateDataFiles(Screen->Utf8Mode ? Utf8Console::kYes : Utf8Console::kNo);
  }
  if (failure) {
    run.Finish();
    return ShowFailure(failure);
  }

  Screen->WriteAt(23, 21, 11, "Installation completed.  Press any key.");
  (void)ReadKey();
  WipeScreen();
  WriteClosingText(run.Plan().Root());
  run.CopyReleaseDocuments();
  run.Finish();
  Screen->WriteTextLine("");
  Screen->WriteText("Press any key to close");
  (void)ReadKey();
  Screen->WriteTextLine("");
  return 0;
}
