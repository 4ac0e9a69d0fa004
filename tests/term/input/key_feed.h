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

// The PC keyboard's codes of the extended keys, written out here on their own rather than taken
// from the keyboard's names, so that a wrong number in the decoder's tables shows.
namespace pc {
inline constexpr std::uint8_t kAltQ = 16, kAltW = 17, kAltP = 25;
inline constexpr std::uint8_t kAltA = 30, kAltL = 38;
inline constexpr std::uint8_t kAltZ = 44, kAltX = 45, kAltN = 49, kAltM = 50;
inline constexpr std::uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65, kF8 = 66;
inline constexpr std::uint8_t kF9 = 67, kF10 = 68;
inline constexpr std::uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77, kEnd = 79;
inline constexpr std::uint8_t kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;
inline constexpr std::uint8_t kShiftF1 = 84, kShiftF2 = 85, kShiftF3 = 86, kShiftF4 = 87, kShiftF5 = 88;
inline constexpr std::uint8_t kShiftF6 = 89, kShiftF7 = 90, kShiftF8 = 91, kShiftF9 = 92, kShiftF10 = 93;
inline constexpr std::uint8_t kCtrlF1 = 94, kCtrlF2 = 95, kCtrlF3 = 96, kCtrlF4 = 97, kCtrlF5 = 98;
inline constexpr std::uint8_t kCtrlF6 = 99, kCtrlF7 = 100, kCtrlF8 = 101, kCtrlF9 = 102, kCtrlF10 = 103;
inline constexpr std::uint8_t kAlt1 = 120, kAlt0 = 129, kAltMinus = 130, kAltEquals = 131;
inline constexpr std::uint8_t kF11 = 133, kF12 = 134, kShiftF11 = 135, kShiftF12 = 136, kCtrlF11 = 137;
inline constexpr std::uint8_t kCtrlF12 = 138;
}  // namespace pc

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
