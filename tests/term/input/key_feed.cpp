// Test helpers for the keyboard object: pipe and terminal feeds, key readers.
#include "tests/term/input/key_feed.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "support/io.h"

KeyFeed::KeyFeed(FeedKind kind) {
  if (kind == FeedKind::Pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    reader_.Reset(ends[0]);
    writer_.Reset(ends[1]);
  } else {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    writer_.Reset(master);
    reader_.Reset(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios raw{};
    EXPECT_EQ(::tcgetattr(reader_.Get(), &raw), 0);
    ::cfmakeraw(&raw);
    EXPECT_EQ(::tcsetattr(reader_.Get(), TCSANOW, &raw), 0);
  }
}

void KeyFeed::Write(std::string_view bytes) {
  ASSERT_TRUE(WriteAll(writer_.Get(), bytes.data(), bytes.size()));
}

std::string DrainKeys(TInputLinux& keys) {
  // Far more calls than any input of a test needs: a descriptor that stays readable without ever
  // giving a byte would otherwise keep this loop going for ever.
  constexpr int kMaxCalls = 100000;
  std::string out;
  for (int calls = 0; KeyQueued(keys) || keys.KeyAvailable(); ++calls) {
    if (calls == kMaxCalls) {
      ADD_FAILURE() << "input still available after " << kMaxCalls << " keys";
      break;
    }
    out.push_back(static_cast<char>(keys.GetKey()));
  }
  return out;
}

std::string ReadKeys(TInputLinux& keys, std::size_t count, std::int32_t ms) {
  std::string out;
  while (out.size() < count && keys.WaitForKey(ms)) out.push_back(static_cast<char>(keys.GetKey()));
  return out;
}

std::string KeyBytes(std::string_view keys) {
  std::string out;
  for (const char ch : keys) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<unsigned char>(ch));
  }
  return out;
}
