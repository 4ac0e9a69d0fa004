// SIGINT, SIGTERM and SIGHUP noted for a run that undoes itself.
#include "support/interrupts.h"

#include <csignal>
#include <string>

namespace {

// The one global of the run's layers: a signal handler can do nothing but set a flag of this type.
volatile std::sig_atomic_t noted = 0;

constexpr int kNoted[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void Note(int signal) { noted = signal; }

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace

void NoteInterrupts() {
  struct sigaction action {};
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on: the run itself decides where it stops.
  action.sa_flags = SA_RESTART;
  for (const int signal : kNoted) (void)::sigaction(signal, &action, nullptr);
}

void NoteSignal(int signal) { noted = signal; }

int NotedInterrupt() { return noted; }

Failure InterruptFailure(int signal) { return Fail(kInterrupted, "", InParentheses(SignalName(signal))); }

void EndByNotedInterrupt() {
  const int signal = noted;
  if (signal == 0) return;
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  (void)::sigaction(signal, &standard, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  (void)::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  (void)::raise(signal);
}
