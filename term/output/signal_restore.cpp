// Signal handlers that put the terminal back: everything they touch is prepared before they can run.
#include "term/output/signal_restore.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "support/interrupts.h"
#include "support/io.h"
#include "term/output/sequence_text.h"
#include "term/output/terminal_reset.h"

namespace {

// What a handled signal does to the program, and so which handler it gets.
enum class Role {
  End,     // ends the process by default: the terminal is put back first
  Stop,    // SIGTSTP: put back, then stopped
  GoOn,    // SIGCONT: taken again and repainted
  Resize,  // SIGWINCH: measured again and repainted
};
struct HandledSignal {
  int number;
  Role role;
};
constexpr HandledSignal kHandledSignals[] = {
    {SIGTERM, Role::End},  {SIGHUP, Role::End},   {SIGINT, Role::End},      {SIGQUIT, Role::End},
    {SIGTSTP, Role::Stop}, {SIGCONT, Role::GoOn}, {SIGWINCH, Role::Resize},
};
constexpr int kHandledCount = sizeof kHandledSignals / sizeof kHandledSignals[0];

// Written before the handlers are installed and only read by them.
TerminalRestore Restore{};
int WakeReader = -1;
int WakeWriter = -1;
volatile sig_atomic_t Armed = 0;
volatile sig_atomic_t NoteInstead = 0;  // SIGTERM, SIGHUP and SIGINT are noted, not acted on
struct sigaction Previous[kHandledCount];
bool Installed[kHandledCount];

sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const HandledSignal& handled : kHandledSignals) sigaddset(&set, handled.number);
  return set;
}

// Writes the prepared bytes whole (a signal may cut a write short; WriteAll is only write(2) in a
// loop) and puts the settings back. A terminal that has hung up takes nothing, and that is that.
void PutTerminalBack() {
  (void)WriteAll(Restore.Fd, Restore.Bytes, Restore.Length);
  while (tcsetattr(Restore.Fd, TCSANOW, &Restore.Saved) != 0 && errno == EINTR) {
  }
}

void EndBySignal(int signal) {
  if (NoteInstead != 0 && signal != SIGQUIT) {
    NoteSignal(signal);
    return;
  }
  PutTerminalBack();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // The default action of these signals ends the process; should it not have, end it here.
  _exit(128 + signal);
}

void StopBySignal(int) {
  const int saved = errno;
  PutTerminalBack();
  raise(SIGSTOP);
  // Going on again: SIGCONT's handler has taken the terminal back.
  errno = saved;
}

// Makes RepaintWakeFd readable.
void AskForRepaint() {
  if (WakeWriter >= 0) {
    const char wake = 1;
    (void)!write(WakeWriter, &wake, 1);  // a full pipe already asks for the repaint
  }
}

void GoOnAfterStop(int) {
  const int saved = errno;
  while (tcsetattr(Restore.Fd, TCSANOW, &Restore.Raw) != 0 && errno == EINTR) {
  }
  AskForRepaint();
  errno = saved;
}

void Resized(int) {
  const int saved = errno;
  AskForRepaint();
  errno = saved;
}

// The handler of each role.
void (*HandlerOf(Role role))(int) {
  switch (role) {
    case Role::End:
      return EndBySignal;
    case Role::Stop:
      return StopBySignal;
    case Role::GoOn:
      return GoOnAfterStop;
    case Role::Resize:
      return Resized;
  }
  return EndBySignal;
}

}  // namespace

void PrepareRestoreBytes(TerminalRestore& restore, int rows) {
  SequenceText bytes;
  bytes.Add(kResetAttributes).Add(kWholeScreenRegion);
  bytes.Add("\x1b[").AddNumber(static_cast<std::uint32_t>(rows)).Add(";1H\r\n");
  restore.Length = 0;
  for (const char ch : bytes.View()) {
    if (restore.Length < sizeof restore.Bytes) restore.Bytes[restore.Length++] = ch;
  }
}

void UpdateRestoreRows(int rows) {
  if (!Armed) return;
  const SignalHold hold;  // no handler sees the bytes half rewritten
  PrepareRestoreBytes(Restore, rows);
}

void ArmSignalRestore(const TerminalRestore& restore) {
  if (Armed) return;
  Restore = restore;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    WakeReader = ends[0];
    WakeWriter = ends[1];
  }

  // While one handler runs, the others wait: the terminal is put back once, not twice at once.
  struct sigaction action {};
  action.sa_mask = HandledSet();
  sigdelset(&action.sa_mask, SIGCONT);
  for (int i = 0; i < kHandledCount; ++i) {
    const HandledSignal& handled = kHandledSignals[i];
    Installed[i] = false;
    if (sigaction(handled.number, nullptr, &Previous[i]) != 0) continue;
    // A signal found ignored stays ignored (nohup); SIGCONT and SIGWINCH, which end nothing, are
    // taken whatever their action.
    const bool endsOrStops = handled.role == Role::End || handled.role == Role::Stop;
    if (endsOrStops && Previous[i].sa_handler == SIG_IGN) continue;
    action.sa_handler = HandlerOf(handled.role);
    action.sa_flags = handled.role == Role::End ? 0 : SA_RESTART;
    Installed[i] = sigaction(handled.number, &action, nullptr) == 0;
  }
  Armed = 1;
}

void NoteEndSignals(bool on) {
  if (!Armed) return;
  const SignalHold hold;
  NoteInstead = on ? 1 : 0;
  for (int i = 0; i < kHandledCount; ++i) {
    const HandledSignal& handled = kHandledSignals[i];
    if (!Installed[i] || handled.role != Role::End || handled.number == SIGQUIT) continue;
    struct sigaction action {};
    if (sigaction(handled.number, nullptr, &action) != 0) continue;
    // Noted, a signal must not cut a file operation of the run short.
    action.sa_flags = on ? SA_RESTART : 0;
    (void)sigaction(handled.number, &action, nullptr);
  }
}

void RestoreTerminalNow() {
  if (Armed) PutTerminalBack();
}

void DisarmSignalRestore() {
  if (!Armed) return;
  for (int i = 0; i < kHandledCount; ++i) {
    if (Installed[i]) sigaction(kHandledSignals[i].number, &Previous[i], nullptr);
    Installed[i] = false;
  }
  if (WakeReader >= 0) close(WakeReader);
  if (WakeWriter >= 0) close(WakeWriter);
  WakeReader = WakeWriter = -1;
  Armed = 0;
}

SignalHold::SignalHold() {
  const sigset_t handled = HandledSet();
  sigprocmask(SIG_BLOCK, &handled, &previous_);
}

SignalHold::~SignalHold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

int RepaintWakeFd() { return WakeReader; }

bool TakeRepaintRequest() {
  if (WakeReader < 0) return false;
  bool requested = false;
  char wakes[16];
  for (;;) {
    const ssize_t got = read(WakeReader, wakes, sizeof wakes);
    if (got > 0) {
      requested = true;
    } else if (!(got < 0 && errno == EINTR)) {
      return requested;
    }
  }
}
