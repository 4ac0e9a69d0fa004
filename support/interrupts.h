// A run that must undo itself when it is asked to stop: SIGINT, SIGTERM and SIGHUP are noted, not
// acted on, until the run looks between two files; then it undoes what it did and ends as the
// signal would have ended it.
#pragma once

#include "support/failure.h"

// From now on the three signals are noted instead of ending the process.
void NoteInterrupts();
// Notes `signal` as the three signals' handlers do (for a handler of another layer that notes them
// for a while, and for Ctrl-C typed as a key): safe in a signal handler.
void NoteSignal(int signal);
// The signal noted so far, 0 for none.
int NotedInterrupt();
// The failure a noted signal makes of the run: kInterrupted, the signal's name in the detail.
Failure InterruptFailure(int signal);
// Ends the process by the noted signal, with its usual disposition (the status 128 + signal a
// shell shows); returns only when none was noted.
void EndByNotedInterrupt();
