// The full-screen install run.
#include "screens/install_screen.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "install/plan/install_dirs.h"
#include "install/run/data_files.h"
#include "screens/furniture.h"
#include "screens/repaint.h"
#include "screens/screen_state.h"
#include "support/console.h"
#include "support/interrupts.h"
#include "support/strings.h"
#include "term/output/signal_restore.h"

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

// A progress line's text: a check mark in brackets, the label, dots.
std::string ProgressText(std::string_view label) {
  return Bounded("|08[|15\xFB|08] |07" + std::string(label) + "|08...");
}

// The closing text's lines.
std::vector<std::string> ClosingText(const std::string& root) {
  return {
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
}

constexpr std::string_view kCompletedText = "Installation completed.  Press any key.";
// The error box's line for a run stopped by a signal (or Ctrl-C).
constexpr std::string_view kInterruptedText = "Installation interrupted";
constexpr std::string_view kCloseText = "Press any key to close";

// The progress screen's state: the line shown on each row of the work area (a later step's line
// replaces an earlier one on its row), and whether the installation has completed.
class ProgressScreen {
 public:
  void Show(std::uint8_t row, std::string_view text) {
    lines_[row] = std::string(text);
    DrawLine(row);
  }
  void ShowCompleted() {
    completed_ = true;
    DrawCompleted();
  }
  // Everything anew, at the screen's current size.
  void Draw() const {
    ShowHeader();
    ClearWorkArea();
    for (const auto& [row, text] : lines_) DrawLine(row);
    if (completed_) DrawCompleted();
  }

 private:
  void DrawLine(std::uint8_t row) const { Screen->WriteAtPiped(23, row, 7, 45, lines_.at(row)); }
  static void DrawCompleted() { Screen->WriteAt(23, 21, 11, kCompletedText); }

  std::map<std::uint8_t, std::string> lines_;
  bool completed_ = false;
};

// The closing text from the top-left corner of a cleared screen, and the prompt below it when it
// is shown.
void DrawClosingText(const std::string& root, bool prompt) {
  // The root is the operator's text: in UTF-8 it is shown as typed.
  for (const std::string& line : ClosingText(root)) {
    if (Screen->Utf8Mode) {
      Screen->WriteTextLineUtf8(line);
    } else {
      Screen->WriteTextLine(line);
    }
  }
  if (!prompt) return;
  Screen->WriteTextLine("");
  Screen->WriteText(kCloseText);
}

}  // namespace

int RunInteractiveInstall(InstallRun& run, std::string& afterScreen) {
  ProgressScreen progress;
  const RepaintLayer layer(RepaintLayer::Covers::WholeScreen, [&progress] { progress.Draw(); });
  ClearWorkArea();
  run.SetUtf8Console(Screen->Utf8Mode ? Utf8Console::kYes : Utf8Console::kNo);
  progress.Show(kCreatingDirsRow, ProgressText(kCreatingDirsLabel));
  // From here until the run has ended, SIGINT (Ctrl-C typed too), SIGTERM and SIGHUP stop it between
  // two files, undone; the program then ends by the signal.
  NoteEndSignals(true);
  // The form has checked the archive and the directories: from here on the run creates. Between
  // the steps a resize or Ctrl-L repaints, and other keys typed meanwhile are dropped.
  Failure failure = run.PlaceTheSections([&](const InstallStep& step) {
    ServeWhileBusy(CtrlC::kCancels);
    progress.Show(RowOf(step), ProgressText(step.Label));
    return run.InstallSection(step);
  });
  if (!failure) {
    ServeWhileBusy(CtrlC::kCancels);
    progress.Show(kUpdatingDataRow, ProgressText(kUpdatingDataLabel));
    failure = run.UpdateDataFiles(Screen->Utf8Mode ? Utf8Console::kYes : Utf8Console::kNo);
  }
  // The run ends before it says so: the documents copied, everything on the disk, the journal
  // ended. Keys typed meanwhile wait for the prompt.
  if (!failure) {
    run.CopyReleaseDocuments();
    ServeWhileFinishing();
    if (const int signal = NotedInterrupt(); signal != 0) failure = InterruptFailure(signal);
  }
  if (!failure) failure = run.Finish();
  NoteEndSignals(false);
  if (failure) {
    const bool interrupted = failure.code == kInterrupted;
    if (interrupted) failure.message = std::string(kInterruptedText);
    ReportCause(failure);
    if (run.Undo() == InstallRun::Undone::kWhole) afterScreen = std::string(kRunUndone);
    // Asked to stop: the box says so, and the program ends by the signal, waiting for nobody.
    if (interrupted) {
      ShowErrorBox(failure.message);
      return kFatalErrorStatus;
    }
    FatalError(failure.message);
    // A killed run that could not be undone, or a run refused: its causes (and the way on) are held
    // already.
    return run.StopStatus() != 0 ? run.StopStatus() : kFatalErrorStatus;
  }
  afterScreen = run.KeptLine();

  progress.ShowCompleted();
  (void)ReadKey();
  // The wipe ends on a cleared screen in attribute 7, where the closing text begins.
  WipeScreen();
  const std::string root = run.Plan().Root();
  DrawClosingText(root, /*prompt=*/false);
  {
    // A repaint starts from a cleared screen of its own.
    const RepaintLayer closing(RepaintLayer::Covers::WholeScreen, [&root] {
      Screen->SetAttr(7);
      Screen->ClearDisplay();
      DrawClosingText(root, /*prompt=*/true);
    });
    ServeWhileBusy(CtrlC::kIsAKey);
    Screen->WriteTextLine("");
    Screen->WriteText(kCloseText);
    (void)ReadKey();
  }
  Screen->WriteTextLine("");
  return 0;
}
