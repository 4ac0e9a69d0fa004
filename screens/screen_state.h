// The full-screen installer's program-wide objects, and the key reading all its screens share.
#pragma once

#include <cstdint>

#include "term/input/input_linux.h"
#include "term/output/output_linux.h"

// Created by the interactive mode (the keyboard first) and freed when it ends, by EndInteractive.
extern TOutput* Screen;
extern TInput* Keyboard;

// The key that ended the last field edit or button wait.
extern std::uint8_t LastKey;

// True once the keyboard's input has ended (the terminal hung up, standard input closed) and
// nothing read before is left to deliver.
bool KeyboardInputEnded();

// GetKey for the screens: Ctrl-L repaints the screen, and so does a resize or a continue after a
// stop, before the next key or while waiting for it (screens/repaint.h); neither is a key. 0 at
// once once input has ended, as GetKey.
std::uint8_t NextKey();
// NextKey, except that once input has ended it answers ESC, so that every screen leaves the way
// ESC leaves it instead of waiting for ever for a key that cannot come.
std::uint8_t ReadKey();

// For a screen that is busy and reads no key (the install run): acts on a pending repaint request
// and on Ctrl-L, and drops every other key typed meanwhile, so that none of them answers the next
// question unseen. Does not wait for input.
// Whether Ctrl-C typed meanwhile cancels the run (a SIGINT for it), or is a key like any other.
enum class CtrlC { kCancels, kIsAKey };
void ServeWhileBusy(CtrlC ctrlC);
// The same while a run finishes, before its last prompt: Ctrl-C typed meanwhile is a SIGINT for the
// run (support/interrupts.h), and the other keys stay queued for the prompt.
void ServeWhileFinishing();
// The next key typed, taken from the keyboard without waiting for it and not queued: a character,
// ESC for a lone ESC, 0 for a sequence (an extended key, or one that makes no key). False when
// nothing has been typed.
bool TakeTypedKeyNow(std::uint8_t& key);

// Lets the keyboard's wait repaint the screen when the terminal is resized or the program has been
// stopped and continued (the terminal was handed back meanwhile); for after both objects exist.
void RepaintOnRequests();

// The one teardown of the full-screen mode: frees Screen (which restores the terminal), then
// Keyboard. Does nothing for an object that is not there.
void EndInteractive();
