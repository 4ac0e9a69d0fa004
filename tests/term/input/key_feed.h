// Test helpers for the keyboard object: a pipe or a pseudo-terminal to read keys from, and the keys
// read back as a byte string.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/unique_fd.h"
#include "term/input/input_linux.h"

// What the keyboard reads from: a pipe, or the slave of a pseudo-terminal in raw mode (as the
// screen object leaves it). Write() feeds the other end; CloseWriter() ends the pipe or hangs up
// the terminal.
enum class FeedKind { Pipe, Terminal };
inline void PrintTo(FeedKind kind, std::ostream* out) { *out << (kind == FeedKind::Pipe ? "pipe" : "terminal"); }

class KeyFeed {
 public:
  explicit KeyFeed(FeedKind kind = FeedKind::Pipe);
  KeyFeed(const KeyFeed&) = delete;
  KeyFeed& operator=(const KeyFeed&) = delete;

  void Write(std::string_view bytes);
  void CloseWriter() { writer_.Reset(); }
  // The descriptor to give the keyboard object.
  int ReaderFd() const { return reader_.Get(); }

 private:
  UniqueFd writer_;
  UniqueFd reader_;
};

// The two bytes GetKey delivers for an extended key.
inline std::string Ext(std::uint8_t code) { return std::string{'\0', static_cast<char>(code)}; }
inline bool KeyQueued(const TInputLinux& keys) { return keys.QueueReadPos != keys.QueueWritePos; }

// Every byte GetKey delivers until the input has ended (the writer must be closed, or close while
// this runs); the final 0 that reports the end is not included.
std::string KeysUntilEnd(TInputLinux& keys);
// Feeds bytes whole through a pipe, closes it, and returns KeysUntilEnd.
std::string KeysOf(std::string_view bytes);
// Waits until thread `tid` of this process has read `bytes` bytes in all and sits in a wait for
// input without a time limit: no sequence is pending. False after timeoutMs, or when the system
// does not show what a thread has read and waits in.
bool WaitUntilWaitingForInput(pid_t tid, std::size_t bytes, int timeoutMs);
// Feeds `first`, then (once the keyboard has used it up and waits without a limit, so after any
// pause it would take) `late`, then ends the input; returns every key byte delivered.
std::string KeysWithPause(FeedKind kind, std::string_view first, std::string_view late);
// Key bytes until `count` arrived or none came within `ms` milliseconds of the last one.
std::string ReadKeys(TInputLinux& keys, std::size_t count, std::int32_t ms = 5000);
// A printable form of a key byte string for failure messages: "\x1b[A" as "27 91 65".
std::string KeyBytes(std::string_view keys);
