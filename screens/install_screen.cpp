// The full-screen install run.
#include "screens/install_screen.h"

#include <string>
#include <unistd.h>

#include "install/data_files.h"
#include "install/install_dirs.h"
#include "install/install_steps.h"
#include "screens/furniture.h"
#include "screens/repaint.h"
#include "screens/screen_state.h"
#include "support/console.h"

namespace {

// Where the closing text sends operators for the installation notes.
constexpr std::string_view kDocumentationHost = "wiki.tavrinbbs.org";

void ShowProgress(std::uint8_t row, std::string_view progressText) {
  Screen->WriteAtPiped(23, row, 7, 45, progressText);
}

void WriteClosingText() {
  const std::string lines[] = {
      "Switch to the Tavrin directory (" + InstallDirs.RootDir.Str() + ") and then:",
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

int InstallSectionShown(std::uint8_t row, std::string_view progressText, std::string_view baseName,
                        std::string_view section, std::string_view destination) {
  ShowProgress(row, progressText);
  std::string failure;
  const int error = ExtractSection(baseName, section, destination, failure);
  if (error != 0) FatalError(failure);
  return error;
}

int RunInteractiveInstall() {
  // The progress lines and the closing text come and go with the run; a repaint sends again what
  // the screen model holds of them.
  const RepaintLayer layer(RepaintLayer::Covers::WholeScreen, [] { Screen->Repaint(); });
  ClearWorkArea();
  ShowProgress(kCreatingDirsRow, ProgressText(kCreatingDirsLabel));
  const auto showFailure = [](std::string_view message, int /*error*/) { FatalError(message); };
  const int error = CreateTreeAndInstallSections(false, showFailure, [](const InstallStep& step) {
    return InstallSectionShown(step.Row, ProgressText(step.Label), kArchiveBaseName, step.Section,
                               StepDirectory(step.Destination));
  });
  if (error != 0) return kFatalErrorStatus;
  MoveThemeSettings();
  ShowProgress(kUpdatingDataRow, ProgressText(kUpdatingDataLabel));
  std::string failedPath;
  if (const int updateError = UpdateDataFiles(Screen->Utf8Mode, failedPath); updateError != 0) {
    // Held while the screen owns the terminal, written once it is restored.
    ReportCause(failedPath, updateError);
    FatalError(kDataFilesFailure);
    return kFatalErrorStatus;
  }

  Screen->WriteAt(23, 21, 11, "Installation completed.  Press any key.");
  (void)ReadKey();
  WipeScreen();
  WriteClosingText();
  CopyReleaseDocuments();
  Screen->WriteTextLine("");
  Screen->WriteText("Press any key to close");
  (void)ReadKey();
  Screen->WriteTextLine("");

  const std::string& root = InstallDirs.RootDir.Str();
  if (!root.empty()) (void)::chdir(root.substr(0, root.size() - 1).c_str());
  return 0;
}
