// The terminal put back when a signal ends or stops the program, and taken again when it goes on.
#pragma once

#include <cstddef>
#include <signal.h>
#include <termios.h>

// Everything the handlers need, prepared while the terminal is being taken: they only write these
// bytes and apply these settings.
struct TerminalRestore {
  int Fd;          // the terminal
  termios Saved;   // the settings found, put back
  termios Raw;     // the settings the program runs in, applied again after a stop
  char Bytes[48];  // attributes reset, whole-screen scrolling region, cursor to a fresh bottom line
  std::size_t Length;
};

// The bytes of TerminalRestore for a terminal of `rows` rows.
void PrepareRestoreBytes(TerminalRestore& restore, int rows);

// Installs the handlers, for one terminal at a time (a second call while armed does nothing):
// - SIGTERM, SIGHUP, SIGINT, SIGQUIT: write the bytes, put the settings back, then end the process
//   by the same signal, so that its parent sees it. A signal found ignored (as under nohup) stays
//   ignored.
// - SIGTSTP: the same, then the process stops (SIGSTOP).
// - SIGCONT: the raw settings again, and a repaint request (RepaintWakeFd becomes readable).
// - SIGWINCH (the terminal's size changed): a repaint request.
// The handlers call only write, tcsetattr, sigaction, sigprocmask and raise.
void ArmSignalRestore(const TerminalRestore& restore);
// Prepares the bytes again for a terminal that now has `rows` rows; nothing while not armed.
void UpdateRestoreRows(int rows);
// Puts the terminal back as a handler would (the prepared bytes, the saved settings), for an ending
// the program cannot otherwise survive; nothing while not armed. Allocates nothing.
void RestoreTerminalNow();
// While `on`, SIGTERM, SIGHUP and SIGINT are noted (support/interrupts.h) instead of ending the
// process, and interrupted system calls go on: a run that undoes itself looks between two files and
// ends by the signal once the terminal is back. Nothing while not armed.
void NoteEndSignals(bool on);
// Puts back the actions that ArmSignalRestore found.
void DisarmSignalRestore();

// Holds the handled signals back while it exists (for the moments in which the terminal is being
// taken or handed back, so that no handler sees it half done); a signal that came meanwhile acts
// when it is gone, with whatever action is in place then.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t previous_;
};

// A descriptor that is readable while a repaint is due (the program was stopped and continued, so
// the screen shows something else by now, or the terminal's size changed); -1 while not armed. For
// a wait on input to wake on.
int RepaintWakeFd();
// True, once, when a repaint has been requested since the last call; empties RepaintWakeFd.
bool TakeRepaintRequest();
